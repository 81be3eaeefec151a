'use strict';
// Calls that fail in the engine's processes, one at a time, through the
// failing-call shim.
//
// In the host: memory running out at each allocation the engine's code
// makes on the JavaScript thread while the helper starts, and while the
// channel is read in the loop's poll callback and its messages are played
// into the model. The host lives on, a player hears of it ("terminated"),
// no helper is left behind unserved, and the next player, with nothing
// failing, loads.
//
// In the helper (and the WebKit processes it starts): each kind of library
// call the shim stands in front of, failed once at a few points of the
// helper's start and first page. The host is never held up: every player
// hears how its page went ("loaded", "failed") or "terminated" at worst.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require('./support');
const { allocations, shim, library, runUnderShim } = require('../shim/failcall');
const { underSanitizer } = require('../../fixtures/isolated');

const skip = support.skipReason();
const hostSkip = skip || (!allocations.ready && allocations.reason);
const helperSkip = skip || (!shim.ready && shim.reason) ||
  (underSanitizer && 'the helper would be started with the shim before the sanitizer runtime it needs');
let display;
let kit;

test.before(async () => {
  if (skip) return;
  ({ kit, display } = await support.loadEngine());
});

const child = (limit) => `
  // The helper runs without the shim: only the host's allocations fail.
  delete process.env.LD_PRELOAD;
  const fs = require('node:fs');
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.show');
  const sg = require('stageglass');
  const { armed } = require(process.env.FAILCALL_HELPER);
  const page = '<!doctype html><iframe src="about:blank"></iframe>';
  // This process's helpers, ended and not yet reaped ones too.
  const helpers = () => fs.readdirSync('/proc').filter((entry) => /^\\d+$/.test(entry)).filter((entry) => {
    try {
      const stat = fs.readFileSync('/proc/' + entry + '/stat', 'utf8');
      return stat.includes('(stageglass-engi') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid;
    } catch { return false; }
  }).map(Number);
  const turn = () => new Promise((resolve) => setTimeout(resolve, 20));
  const window = () => kit.openWindow({ width: 320, height: 240 });
  // A player made, and a promise of its first event.
  const make = (win) => {
    let heard;
    const first = new Promise((resolve) => { heard = resolve; });
    const keep = setInterval(() => {}, 1000);
    const player = sg.create(win.handle, page, [0, 0, 320, 240], (text) => {
      const { event } = JSON.parse(text);
      if (['loaded', 'failed', 'terminated'].includes(event)) heard(event);
    }, false, '{}', '');
    return { player, first: first.finally(() => clearInterval(keep)) };
  };
  const life = async () => {
    const made = make(window());
    const event = await made.first;
    made.player.close();
    return event;
  };
  // The last helper ended, and reaped by the host.
  const fresh = async () => {
    for (const pid of helpers()) { try { process.kill(pid, 'SIGKILL'); } catch {} }
    while (helpers().length > 0) await turn();
  };
  // The engine's own code, at any depth, on this thread: the test kit's and
  // the player binding's own allocations are not the engine's.
  const rule = { call: 'malloc', nth: 1, errno: 0, times: 0, under: 'stageglass.node', armingThread: true };
  const spread = (count) => count <= ${limit} ? Array.from({ length: count }, (_, i) => i + 1)
    : [...new Set(Array.from({ length: ${limit} }, (_, i) => 1 + Math.round((i * (count - 1)) / (${limit} - 1))))];
  // Each allocation of \`phase(arm)\` failed in turn, \`arm\` wrapping the part
  // whose allocations count; then a player with nothing failing.
  const each = async (phase) => {
    await fresh();
    const count = (await phase((work) => armed([rule], work))).counted;
    const runs = [];
    for (const nth of spread(count)) {
      await fresh();
      const run = await phase((work) => armed([{ ...rule, nth, times: 1, errno: 'ENOMEM' }], work));
      runs.push({ nth, ...run, after: await life(), helpers: helpers().length });
    }
    return { count, runs };
  };
  (async () => {
    // The helper's start, asked for by the test kit's window request.
    const start = await each(async (arm) => {
      const win = window();
      const outcome = arm(() => kit.nativeWindow(win.window));
      return { counted: outcome.counted[0], failed: outcome.hits[0] === 1, value: outcome.value ?? null,
        error: outcome.error ? outcome.error.message : null };
    });
    // The channel read in the loop's poll callback and its messages played
    // into the model, from create to the page's first event.
    const reading = await each(async (arm) => {
      const made = make(window());
      const outcome = await arm(() => made.first);
      made.player.close();
      return { counted: outcome.counted[0], failed: outcome.hits[0] === 1, event: outcome.value ?? null };
    });
    console.log(JSON.stringify({ start, reading }));
  })();
`;

test('memory running out at each allocation of the helper\'s start and of the channel\'s reading ends no host and loses no player', { skip: hostSkip }, () => {
  const limit = Math.max(24, 4 * os.availableParallelism());
  const { status, signal, stdout, stderr, json } = runUnderShim(child(limit), {
    env: { DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit' }, timeout: 20 * 60_000,
  });
  assert.equal(signal, null, `the host was ended by ${signal}: ${stderr}`);
  assert.equal(status, 0, stderr);
  assert.ok(json, `no answer: ${stdout} ${stderr}`);
  for (const [phase, { count, runs }] of Object.entries(json)) {
    assert.ok(count > 3, `${phase}: only ${count} allocations were counted`);
    assert.ok(runs.filter((run) => run.failed).length >= runs.length - 2, `${phase}: too few runs failed an allocation`);
    for (const run of runs) {
      const what = `${phase}, allocation ${run.nth} of ${count}: ${JSON.stringify(run)}`;
      // A run may make an allocation or two fewer than the counting one
      // (what is made once per process): its last picks may find none.
      assert.ok(run.failed || run.nth > run.counted, `${what}: it did not fail`);
      // Whatever the failure cost, the next player loads, on one helper.
      assert.equal(run.after, 'loaded', what);
      assert.ok(run.helpers <= 1, what);
    }
  }
  // The window request answers a window or none; a read that lost memory
  // ends the helper, and the player hears it.
  for (const run of json.start.runs) assert.ok(run.error === null && (run.value === null || run.value > 0), JSON.stringify(run));
  for (const run of json.reading.runs) assert.ok(['loaded', 'terminated'].includes(run.event), JSON.stringify(run));
});

// This process's helpers, ended and not yet reaped ones too.
function helpers() {
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      return stat.includes('(stageglass-engi') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid;
    } catch {
      return false;
    }
  }).map(Number);
}

test('a library call failing in the helper holds up no call of the host; its players hear "terminated" at worst', { skip: helperSkip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-helper-failcall-'));
  const control = path.join(folder, 'control');
  // Helpers started from now on run under the shim; this process does not.
  process.env.LD_PRELOAD = library;
  process.env.FAILCALL_CONTROL = control;
  const calls = [['openat', 'EACCES'], ['open', 'EMFILE'], ['read', 'EIO'], ['pread', 'EIO'], ['fstat', 'EIO'],
    ['stat', 'ENOENT'], ['statx', 'EIO'], ['access', 'EACCES'], ['readdir', 'EIO'], ['realpath', 'ENOENT'],
    ['ioctl', 'ENOTTY'], ['mmap', 'ENOMEM'], ['fopen', 'EMFILE'], ['inotify_add_watch', 'ENOSPC'], ['malloc', 'ENOMEM']];
  const hit = new Set();
  try {
    for (const [call, errno] of calls) {
      for (const nth of [1, 4, 16, 64]) {
        for (const pid of helpers()) process.kill(pid, 'SIGKILL');
        await support.until(() => helpers().length === 0);
        fs.rmSync(`${control}.hits`, { force: true });
        fs.writeFileSync(`${control}.new`, `${call} ${nth} ${errno} 1\n`);
        fs.renameSync(`${control}.new`, control);
        const events = [];
        let player;
        try {
          player = support.sg.create(kit.openWindow({ width: 320, height: 240 }).handle, '<!doctype html><iframe src="about:blank"></iframe>',
            [0, 0, 320, 240], (text) => events.push(JSON.parse(text).event), false, '{}', '');
        } catch (error) {
          // The helper could not be started: said at once, which holds up nothing either.
          assert.match(error.message, /^The web engine is not available/, `${call} ${nth}`);
          continue;
        }
        await support.until(() => events.some((event) => ['loaded', 'failed', 'terminated'].includes(event)));
        player.close();
        fs.rmSync(control);
        const hits = fs.existsSync(`${control}.hits`) ? fs.readFileSync(`${control}.hits`, 'utf8') : '';
        if (Number(hits.trim().split(/\s+/)[0]) > 0) hit.add(call);
      }
    }
  } finally {
    delete process.env.LD_PRELOAD;
    delete process.env.FAILCALL_CONTROL;
    for (const pid of helpers()) process.kill(pid, 'SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
  // The calls the helper's start and first page make at all were failed.
  for (const call of ['openat', 'read', 'fstat', 'malloc', 'mmap', 'ioctl']) assert.ok(hit.has(call), `no ${call} of the helper's was failed`);
  // And with nothing failing, the next helper serves as ever.
  await support.until(() => helpers().length === 0);
  const again = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await again.next('loaded');
  again.player.close();
});
