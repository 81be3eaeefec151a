'use strict';
// keysTyping when the system refuses a call while it reads the layout list,
// compiles a keymap or makes its context: that call cannot answer (null),
// and the next call, with nothing failing, answers as if nothing had
// happened. Only successes are kept for later calls. Each case runs in a
// process of its own under the failing-call shim, since what is kept is
// kept for the life of the process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shim, allocations, runUnderShim } = require('../shim/failcall');
const { runIsolated } = require('./helpers');

// This suite decides the keyboard: no inherited XKB names.
const env = { XKB_DEFAULT_LAYOUT: 'us', XKB_DEFAULT_VARIANT: '', XKB_DEFAULT_MODEL: 'pc105' };

const opens = ['open', 'openat', 'fopen'];
const cases = [
  {
    label: 'the layout list unreadable once',
    calls: opens, errno: 'EIO', path: 'evdev.xml', args: ['a', 'fr'],
  },
  {
    label: 'a keymap\'s symbols unreadable once',
    calls: opens, errno: 'EIO', path: 'symbols/', args: ['q', 'de'],
  },
  {
    label: 'the keymaps\' folder unreachable when the context is made',
    calls: ['stat'], errno: 'EACCES', path: 'X11/xkb', args: ['z'],
  },
];

test('a failure while keysTyping reads the layouts is not kept for later calls', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  // What each call answers in a process where nothing fails.
  const reference = runIsolated(`
    const sg = require('stageglass');
    console.log(JSON.stringify(${JSON.stringify(cases.map((c) => c.args))}.map((args) => sg.keysTyping(...args))));
  `, { env });
  assert.ok(reference.json, reference.stderr);
  cases.forEach(({ label }, i) => assert.notEqual(reference.json[i], null, `${label}: answered when nothing fails`));

  for (const [i, { label, calls, errno, path, args }] of cases.entries()) {
    await t.test(label, () => {
      const { json, stderr } = runUnderShim(`
        const { armed } = require(process.env.FAILCALL_HELPER);
        const sg = require('stageglass');
        const args = ${JSON.stringify(args)};
        const rules = ${JSON.stringify(calls)}.map((call) => ({ call, errno: ${JSON.stringify(errno)}, times: 0, path: ${JSON.stringify(path)} }));
        const failed = armed(rules, () => sg.keysTyping(...args));
        console.log(JSON.stringify({ failed, next: sg.keysTyping(...args), again: sg.keysTyping(...args) }));
      `, { env });
      assert.ok(json, stderr);
      assert.ok(json.failed.hits.reduce((a, b) => a + b) >= 1, 'the rule made a call fail');
      assert.equal(json.failed.value, null, 'the call that met the failure cannot answer');
      assert.deepEqual(json.next, reference.json[i], 'the next call answers as if nothing had failed');
      assert.deepEqual(json.again, reference.json[i]);
    });
  }
});

test('memory running out while the XML library reads the layout list is not kept for later calls', async (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  // The XML library goes on past an allocation it could not make and hands
  // the registry a document cut short, which the registry answers as a
  // whole list. Each run is a process of its own, the list read once in it;
  // the allocations are failed at points spread over the reading.
  const args = ['a', 'fr'];
  const child = (rule) => runUnderShim(`
    const { armed } = require(process.env.FAILCALL_HELPER);
    const sg = require('stageglass');
    const args = ${JSON.stringify(args)};
    const first = armed([${JSON.stringify(rule)}], () => sg.keysTyping(...args));
    console.log(JSON.stringify({ first: first.value ?? null, hits: first.hits, counted: first.counted, next: sg.keysTyping(...args) }));
  `, { env });
  const rule = { call: 'malloc', nth: 1, errno: 0, times: 0, under: 'libxml2' };
  const counting = child(rule);
  assert.ok(counting.json, counting.stderr);
  const reference = counting.json.first;
  assert.notEqual(reference, null, 'answered when nothing fails');
  const count = counting.json.counted[0];
  assert.ok(count > 100, `the XML library allocates while the list is read (${count})`);
  const runs = 24;
  let cutShort = 0;
  for (let i = 1; i <= runs; i++) {
    const nth = Math.ceil((i * count) / (runs + 1));
    const { json, signal } = child({ ...rule, nth, times: 1, errno: 'ENOMEM' });
    // The registry library itself may stop at a null it did not check;
    // that crash is its own, and leaves nothing to compare.
    if (signal) continue;
    assert.ok(json, `allocation ${nth}: the child answered`);
    if (json.hits[0] !== 1) continue;
    if (json.first === null) cutShort++;
    assert.deepEqual(json.next, reference, `allocation ${nth}: the next call answers as if nothing had failed`);
  }
  assert.ok(cutShort >= 1, 'some reading was cut short');
});
