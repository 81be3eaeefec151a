'use strict';
// Calls that fail in the engine's processes, and web processes that stop
// serving their pages.
//
// In the host: memory running out at each allocation the engine's code
// makes on the JavaScript thread while the helper starts, and while the
// channel is read in the loop's poll callback and its messages are played
// into the model and on to the player's events. The host lives on, a player
// hears of it ("terminated"), no helper is left behind unserved, and the
// next player, with nothing failing, loads.
//
// In the helper: each kind of library call the failing-call shim stands in
// front of, failed once at a few points of the helper's start and first
// page. WebKit's own processes run without the shim: what they do when a
// call fails is WebKit's behaviour, not the helper's. The host is never held
// up: every player hears how its page went, or "terminated" at worst,
// within the bound docs/linux.md states for a helper that stops answering.
//
// A web process that stops serving its page while the helper still answers
// the host: the helper ends the page ("terminated") within the bound the
// docs state for it, and a page that only waits on a slow server is left
// alone.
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

// A bound docs/linux.md states, in ms.
function statedBound(pattern, what) {
  const text = fs.readFileSync(path.join(support.root, 'docs', 'linux.md'), 'utf8');
  const found = pattern.exec(text.replace(/\s+/g, ' '));
  if (!found) throw new Error(`docs/linux.md states no bound for ${what}`);
  return Number(found[1]) * 1000;
}
const livenessBound = statedBound(/stops answering is ended within (\d+) s/, 'a helper that stops answering');
const stallBound = statedBound(/a page whose web process stops serving it is ended within (\d+) s/, 'a stalled page');

const page = '<!doctype html><iframe src="about:blank"></iframe>';

const child = (limit, wait) => `
  // The helper runs without the shim: only the host's allocations fail.
  delete process.env.LD_PRELOAD;
  const fs = require('node:fs');
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.show');
  const sg = require('stageglass');
  const { armed } = require(process.env.FAILCALL_HELPER);
  const page = ${JSON.stringify(page)};
  // This process's helpers, ended and not yet reaped ones too.
  const helpers = () => fs.readdirSync('/proc').filter((entry) => /^\\d+$/.test(entry)).filter((entry) => {
    try {
      const stat = fs.readFileSync('/proc/' + entry + '/stat', 'utf8');
      return stat.includes('(stageglass-engi') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid;
    } catch { return false; }
  }).map(Number);
  const turn = () => new Promise((resolve) => setTimeout(resolve, 20));
  const window = () => kit.openWindow({ width: 320, height: 240 });
  // A player made, and a promise of its first event: "none" when nothing
  // came within the wait, "refused: ..." when create threw.
  const make = (win) => {
    let heard;
    const first = new Promise((resolve) => { heard = resolve; });
    const timer = setTimeout(() => heard('none'), ${wait});
    let player;
    try {
      player = sg.create(win.handle, page, [0, 0, 320, 240], (text) => {
        const { event } = JSON.parse(text);
        if (['loaded', 'failed', 'terminated'].includes(event)) heard(event);
      }, false, '{}', '');
    } catch (error) {
      heard('refused: ' + error.message);
    }
    return { player, first: first.finally(() => clearTimeout(timer)) };
  };
  const life = async () => {
    const made = make(window());
    const event = await made.first;
    made.player?.close();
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
      made.player?.close();
      return { counted: outcome.counted[0], failed: outcome.hits[0] === 1, event: outcome.value ?? null };
    });
    console.log(JSON.stringify({ start, reading }));
  })();
`;

test('memory running out at each allocation of the helper\'s start and of the channel\'s reading ends no host and loses no player', { skip: hostSkip }, (t) => {
  const limit = Math.max(24, 4 * os.availableParallelism());
  // A player's first event comes within the time it takes to find a hung
  // helper; three times that is a player left waiting.
  const { status, signal, stdout, stderr, json } = runUnderShim(child(limit, 3 * livenessBound), {
    env: { DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit' }, timeout: 4 * limit * 3 * livenessBound,
  });
  assert.equal(signal, null, `the host was ended by ${signal}: ${stderr}`);
  assert.equal(status, 0, stderr);
  assert.ok(json, `no answer: ${stdout} ${stderr}`);
  for (const [phase, { count, runs }] of Object.entries(json)) {
    const outcomes = {};
    for (const run of runs) {
      const outcome = run.event ?? (run.error ? `threw: ${run.error}` : run.value === null ? 'no window' : 'a window');
      outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
    }
    t.diagnostic(`${phase}: ${count} allocations, ${runs.length} failed in turn: ${JSON.stringify(outcomes)}`);
  }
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
  // The window request answers a window or none, or throws the test kit's
  // out-of-memory error; a read that lost memory ends the helper, or the
  // page that lost an event, and the player hears it.
  for (const run of json.start.runs) {
    assert.ok(run.error === null ? run.value === null || run.value > 0 : run.error === 'Out of memory', JSON.stringify(run));
  }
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

// Whether the process runs (not yet reaped zombies do not).
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Resolves with what `condition()` gives once it gives something, or with
// undefined once `limit` ms have gone by.
async function within(limit, condition) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = condition();
    if (value || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a library call failing in the helper holds up no call of the host; its players hear "terminated" at worst', { skip: helperSkip }, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-helper-failcall-'));
  const control = path.join(folder, 'control');
  // Helpers started from now on run under the shim, and only they: not
  // this process, nor WebKit's processes the helper starts.
  process.env.LD_PRELOAD = library;
  process.env.FAILCALL_CONTROL = control;
  process.env.FAILCALL_OWN_PROCESS = '1';
  const calls = [['openat', 'EACCES'], ['open', 'EMFILE'], ['read', 'EIO'], ['pread', 'EIO'], ['fstat', 'EIO'],
    ['stat', 'ENOENT'], ['statx', 'EIO'], ['access', 'EACCES'], ['readdir', 'EIO'], ['realpath', 'ENOENT'],
    ['ioctl', 'ENOTTY'], ['mmap', 'ENOMEM'], ['fopen', 'EMFILE'], ['inotify_add_watch', 'ENOSPC'], ['malloc', 'ENOMEM']];
  // A fresh helper under `rules` (shim rule lines) from its start to its
  // first page's event: how the page went, and each rule's "<failed>
  // <counted>" numbers.
  const underRules = async (rules) => {
    for (const pid of helpers()) process.kill(pid, 'SIGKILL');
    await support.until(() => helpers().length === 0);
    fs.rmSync(`${control}.hits`, { force: true });
    fs.writeFileSync(`${control}.new`, `${rules.join('\n')}\n`);
    fs.renameSync(`${control}.new`, control);
    const events = [];
    let outcome;
    let player;
    try {
      player = support.sg.create(kit.openWindow({ width: 320, height: 240 }).handle, page, [0, 0, 320, 240],
        (text) => events.push(JSON.parse(text).event), false, '{}', '');
    } catch (error) {
      // The helper could not be started: said at once, which holds up nothing either.
      outcome = `refused: ${error.message}`;
    }
    if (player) {
      outcome = await within(3 * livenessBound, () => events.find((event) => ['loaded', 'failed', 'terminated'].includes(event))) ?? 'none';
      player.close();
    }
    fs.rmSync(control);
    const text = fs.existsSync(`${control}.hits`) ? fs.readFileSync(`${control}.hits`, 'utf8') : '';
    const counts = text.split('\n').filter((line) => line.trim()).map((line) => line.trim().split(/\s+/).map(Number));
    return { outcome, counts };
  };
  const runs = [];
  let counted;
  // The longest the host's loop went without a turn: a call that waited on
  // a failing helper would hold it for as long as the helper's bound.
  let longest = 0;
  let last = Date.now();
  const beat = setInterval(() => {
    longest = Math.max(longest, Date.now() - last);
    last = Date.now();
  }, 20);
  try {
    // How many of each call a helper makes, nothing failing.
    counted = (await underRules(calls.map(([call]) => `${call} 1 0 0`))).counts.map(([, seen]) => seen ?? 0);
    for (const [index, [call, errno]] of calls.entries()) {
      // The first calls, where the helper sets up, and some spread over all
      // it makes, the last among them.
      const count = counted[index];
      const points = [...new Set([1, 2, 4, 16, ...[1, 2, 3, 4].map((part) => Math.round((part * count) / 4))])]
        .filter((nth) => nth >= 1 && nth <= count).sort((a, b) => a - b);
      for (const nth of points) {
        const { outcome, counts } = await underRules([`${call} ${nth} ${errno} 1`]);
        runs.push({ call, nth, count, outcome, failed: (counts[0]?.[0] ?? 0) > 0 });
      }
    }
  } finally {
    clearInterval(beat);
    delete process.env.LD_PRELOAD;
    delete process.env.FAILCALL_CONTROL;
    delete process.env.FAILCALL_OWN_PROCESS;
    for (const pid of helpers()) process.kill(pid, 'SIGKILL');
    fs.rmSync(folder, { recursive: true, force: true });
  }
  // What each call's failures came to, for the report.
  for (const [index, [call]] of calls.entries()) {
    const outcomes = runs.filter((run) => run.call === call).map((run) => `#${run.nth}${run.failed ? '' : ' (not reached)'}: ${run.outcome}`);
    t.diagnostic(`${call}, ${counted[index]} made: ${outcomes.join(', ') || 'none made'}`);
  }
  const wrong = runs.filter((run) => !['loaded', 'failed', 'terminated'].includes(run.outcome) &&
    !/^refused: The web engine is not available/.test(run.outcome));
  assert.deepEqual(wrong, [], 'every player hears how its page went, or "terminated"');
  assert.ok(longest < livenessBound, `the host's loop was held for ${longest} ms`);
  t.diagnostic(`the host's loop turned at least every ${longest} ms`);
  // The shim stood in front of the helper's calls: the ones every start
  // makes were counted, and each call counted was failed. A run may miss
  // its call where that start made fewer than the counting one (the order
  // of the helper's threads differs from run to run), or where the host
  // refused at once, before any helper started: most runs may not.
  const names = calls.map(([call]) => call);
  for (const call of ['open', 'read', 'fstat', 'mmap', 'malloc']) assert.ok(counted[names.indexOf(call)] > 0, `no ${call} of the helper's was counted`);
  for (const [index, call] of names.entries()) {
    if (counted[index] > 0) assert.ok(runs.some((run) => run.call === call && run.failed), `no ${call} of the helper's was failed`);
  }
  assert.ok(runs.filter((run) => run.failed).length >= 0.75 * runs.length, 'most runs failed their call');
  // And with nothing failing, the next helper serves as ever.
  await support.until(() => helpers().length === 0);
  const again = support.openPlayer({ html: page });
  await again.next('loaded');
  again.player.close();
});

// Ways a web process stops serving its page, and one way it only waits.
// `during(shown)` acts on the page once it is made; `ends` says whether the
// helper ends it.
const stalls = [
  { what: 'a page whose script never yields while it loads', html: '<!doctype html><script>for (;;) {}</script>', ends: true },
  {
    what: 'a loaded page whose web process is stopped, then given a key',
    html: page,
    ends: true,
    during: async (shown) => {
      await shown.next('loaded');
      // Every page but this one is closed: its web process is among these.
      const stopped = support.webProcessPids();
      assert.ok(stopped.length > 0, 'the page has a web process');
      for (const pid of stopped) process.kill(pid, 'SIGSTOP');
      support.click(shown.xid, [20, 20]);
      support.typeKey(shown, 'Right');
      return stopped;
    },
  },
  {
    // A frame whose server answers only after twice the time a load may
    // show no progress before its page is asked whether it still runs.
    what: 'a page whose frame\'s server is slow',
    ends: false,
    server: (stall) => ({ '/slow': { body: 'late', delay: 2 * stall } }),
    html: (origin) => `<!doctype html><iframe src="${origin}/slow"></iframe>`,
  },
];

test('a web process that stops serving its page ends that page as "terminated", within the stated bound; a slow server does not', { skip }, async (t) => {
  const loadStall = statedBound(/a load that shows no progress for (\d+) s/, 'a load without progress');
  for (const stall of stalls) {
    await t.test(stall.what, async () => {
      let html = stall.html;
      if (stall.server) {
        const { origin, server } = await support.startServer(stall.server(loadStall));
        t.after(() => server.close());
        html = html(origin);
      }
      const started = Date.now();
      const shown = support.openPlayer({ html });
      let stopped = [];
      try {
        stopped = (await stall.during?.(shown)) ?? [];
        if (stall.ends) {
          const event = await within(3 * stallBound, () => shown.events.find((record) => record.event === 'terminated'));
          assert.ok(event, `no "terminated" within ${3 * stallBound} ms`);
          if (!stall.during) assert.ok(!shown.events.some((record) => record.event === 'loaded'), 'the stalled page never loaded');
          // Ended as a crash is: the view has left its window, and its
          // process is gone.
          assert.equal(kit.webView(shown.id).contentProcess, 'terminated');
          await support.until(() => stopped.every((pid) => running(pid) === false));
        } else {
          await shown.next('loaded');
          assert.ok(Date.now() - started >= 2 * loadStall, 'the frame kept the load waiting');
          assert.deepEqual(shown.events.map((record) => record.event), ['loaded']);
        }
      } finally {
        for (const pid of stopped.filter(running)) process.kill(pid, 'SIGCONT');
        shown.player.close();
        shown.endWindow();
      }
    });
  }
  // The helper served on: a new page loads.
  const again = support.openPlayer({ html: page });
  await again.next('loaded');
  again.player.close();
});
