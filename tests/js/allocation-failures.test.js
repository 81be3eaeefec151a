'use strict';
// Memory running out at each allocation an export's own code makes, one at a
// time, through the failing-call shim: the process lives on, each call
// answers what its callers are told to expect when memory runs out, and the
// next call, with nothing failing, answers as if nothing had happened.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { allocations, runUnderShim } = require('../shim/failcall');

// A child that counts the allocations `call` makes in the addon's code, then
// fails each of them in turn (one per call), and prints every faulted answer
// (whether an allocation failed in it, and `shape` of a value or the error's
// message and code) and the answer of one last call with nothing failing.
// A call may make an allocation or two fewer than the first one did (what is
// made once per process), so a run whose allocation did not fail answers as
// with nothing failing.
// With `armingThread`, only the allocations on the JavaScript thread count;
// `call` then returns { promise } to be awaited disarmed.
function eachAllocation(setup, { env, armingThread = false } = {}) {
  return runUnderShim(`
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    ${setup}
    const settle = async (outcome) => {
      if (outcome.error) return { error: outcome.error.message, code: outcome.error.code ?? null };
      try {
        const value = outcome.value && outcome.value.promise ? await outcome.value.promise : outcome.value;
        return { value: shape(value) };
      } catch (error) {
        return { error: error.message, code: error.code ?? null };
      }
    };
    (async () => {
      const rule = { call: 'malloc', nth: 1, errno: 0, times: 0, under: 'stageglass', armingThread: ${armingThread} };
      const counting = armed([rule], call);
      const count = counting.counted[0];
      const plain = await settle(counting);
      const answers = [];
      for (let nth = 1; nth <= count; nth++) {
        const outcome = armed([{ ...rule, nth, times: 1, errno: 'ENOMEM' }], call);
        answers.push({ failed: outcome.hits[0] === 1, ...(await settle(outcome)) });
      }
      const after = await settle({ value: call() });
      console.log(JSON.stringify({ count, plain, answers, after }));
    })();
  `, { env });
}

const outOfMemory = { error: 'Out of memory', code: 'ENOMEM' };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

test('the folder lookups read their elements with every allocation failing in turn', async (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-alloc-folders-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  for (const name of ['folderStandingsBySecond', 'folderLocationsBySecond']) {
    await t.test(name, () => {
      const { json, stderr, status, signal } = eachAllocation(`
        const folder = ${JSON.stringify(folder)};
        // Volume texts longer than a string keeps in place: each element's
        // copy is an allocation of its own.
        const elements = Array.from({ length: 4 }, (_, i) => ({ volume: 'ab'.repeat(16), ino: String(i + 1), born: '1' }));
        const call = () => ({ promise: sg.${name}(elements) });
        const shape = (answers) => answers.map((a) => (typeof a === 'string' ? a : a.standing));
      `, { armingThread: true });
      assert.ok(json, `exit ${status} ${signal ?? ''}: ${stderr.slice(-600)}`);
      assert.ok(json.count >= 4, `an allocation per element at least (${json.count})`);
      assert.deepEqual(json.plain, { value: ['unknown', 'unknown', 'unknown', 'unknown'] });
      assert.ok(json.answers.filter((a) => a.failed && same(a, { failed: true, ...outOfMemory })).length >= 4,
        'the copies of the elements ran out of memory');
      for (const [i, { failed, ...answer }] of json.answers.entries()) {
        // A failure some library absorbs leaves the answer as it was.
        if (!(failed && same(answer, outOfMemory))) assert.deepEqual(answer, json.plain, `allocation ${i + 1}`);
      }
      assert.deepEqual(json.after, json.plain, 'the next call answers as before');
    });
  }
});

test('forcedPreferences with every allocation failing in turn answers null or what is forced', (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  if (process.getuid?.() !== 0) return t.skip('needs root: only files that root owns are managed preferences');
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-alloc-prefs-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  fs.chmodSync(base, 0o755);
  const domain = path.join(base, 'managed', 'org.example.alloc');
  fs.mkdirSync(domain, { recursive: true, mode: 0o755 });
  // Members of every kind, nested ones too: freeing what was parsed is work
  // of its own.
  fs.writeFileSync(path.join(domain, 'a.json'), JSON.stringify({ A: true, B: 'one', nested: { deep: [1, [2, { x: 3 }]] } }), { mode: 0o644 });
  fs.writeFileSync(path.join(domain, 'b.json'), JSON.stringify({ B: 2, list: [1, 2, 3], none: null }), { mode: 0o644 });
  const { json, stderr, status, signal } = eachAllocation(`
    require('stageglass/testkit').setManagedPreferencesFolder(${JSON.stringify(path.join(base, 'managed'))});
    const call = () => sg.forcedPreferences('org.example.alloc', ['A', 'B', 'nested', 'list', 'none']);
    const shape = (value) => value;
  `, { armingThread: true });
  assert.ok(json, `exit ${status} ${signal ?? ''}: ${stderr.slice(-600)}`);
  assert.deepEqual(json.plain, { value: { A: true, B: 2 } });
  assert.ok(json.answers.filter((a) => a.failed && a.value === null).length >= 2, 'reading the files ran out of memory');
  for (const [i, { failed, ...answer }] of json.answers.entries()) {
    if (!(failed && answer.value === null)) assert.deepEqual(answer, json.plain, `allocation ${i + 1}`);
  }
  assert.deepEqual(json.after, json.plain, 'the next call answers as before');
});

test('a player whose making runs out of memory leaves no web view behind', (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  // Each run a process of its own: the n-th allocation the addon's code
  // makes (Node-API's own included) fails while one player is made, for
  // every n; a player that was made is closed once memory is back. Either
  // way no web view may be left that nothing could close, and the process
  // lives on.
  const child = (rule) => runUnderShim(`
    const kit = require('stageglass/testkit');
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    kit.setBundleIdentifier('org.example.alloc');
    const win = kit.openWindow({ width: 400, height: 300 });
    const made = armed([${JSON.stringify(rule)}],
      () => sg.create(win.handle, '<p>x</p>', [0, 0, 10, 10], () => {}, false, '{"plain":{},"primary":{}}', ''));
    if (made.value) made.value.close();
    console.log(JSON.stringify({ refused: made.error ? made.error.message : null, hits: made.hits, counted: made.counted,
      views: kit.webViews().length }));
  `, { env: { STAGEGLASS_WEB_ENGINE: 'model' } });
  const rule = { call: 'malloc', nth: 1, errno: 0, times: 0, under: 'stageglass' };
  const counting = child(rule);
  assert.ok(counting.json, counting.stderr);
  assert.deepEqual({ refused: counting.json.refused, views: counting.json.views }, { refused: null, views: 0 });
  const count = counting.json.counted[0];
  assert.ok(count >= 16, `making a player allocates (${count})`);
  let refused = 0;
  for (let nth = 1; nth <= count; nth++) {
    const { json, signal, stderr } = child({ ...rule, nth, times: 1, errno: 'ENOMEM' });
    // V8 ends the process when it cannot allocate for itself ("Fatal
    // error"): its own end, which leaves nothing to look at.
    if (signal === 'SIGTRAP' && /Fatal error/.test(stderr)) continue;
    assert.ok(json && signal === null, `allocation ${nth}: exit ${signal}: ${stderr.slice(-400)}`);
    if (json.hits[0] !== 1) continue;
    if (json.refused !== null) refused++;
    assert.equal(json.views, 0, `allocation ${nth} (${json.refused ?? 'made'}): no web view is left`);
  }
  assert.ok(refused >= 1, 'some making ran out of memory');
});
