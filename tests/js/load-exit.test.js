'use strict';
// The process ending while calls are in flight, player events and menu
// transitions are queued and a callback follows the menus: it ends with
// status 0, quietly, with no sanitizer report, whichever way it ends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('./helpers');
const { underSanitizer, runChild, describeEnd } = require('./load-helpers');
// The children's imageApps calls read a desktop of the test's own.
require('../../fixtures/apps-fixture').usePictureDesktop();

// Calls of each asynchronous kind started just before the end. A child of
// the sanitizer run is slower, so it starts a tenth as many (see load-helpers).
const perKind = underSanitizer ? 100 : 1000;

// The child: players with events queued, a followed menu with a transition
// queued, calls of all six kinds in flight, then the end named by `how`.
// Every callback writes a line; "ending" is written just before the end.
// Every hundred answers write a line too, which shows the test that the
// child is moving (see runChild).
function childSource(how) {
  return `
    const fs = require('node:fs');
    const path = require('node:path');
    const kit = require('stageglass/testkit');
    kit.setBundleIdentifier('org.example.exit');
    kit.reportWebViewsAtTeardown();
    const sg = require('stageglass');
    const say = (record) => fs.writeSync(1, JSON.stringify(record) + '\\n');
    const folder = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'stageglass-load-exit-'));
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
    const file = path.join(folder, 'file');
    fs.writeFileSync(file, '');
    kit.setDataless(file, true);

    kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 }] }]);
    sg.followMenus((tracking) => {
      say({ menu: tracking });
      if (${JSON.stringify(how)} === 'exit in a callback') { say({ ending: true }); process.exit(0); }
    });

    const win = kit.openWindow({ width: 200, height: 100 });
    const ids = [];
    // Held to the end: the players are open when it comes.
    globalThis.players = [];
    for (let i = 0; i < 20; i++) {
      const before = new Set(kit.webViews());
      globalThis.players[i] = sg.create(win.handle, '', [0, 0, 10, 10], (text) => say({ player: i, text }), false, '{}', '');
      ids.push(kit.webViews().find((id) => !before.has(id)));
      // Kept past close, so that the teardown report shows each one closed.
      kit.retainView(ids[i]);
    }

    function queueEvents() {
      ids.forEach((id, i) => {
        kit.postMessage(id, { world: 'Lectern presentation input', name: 'presentation', mainFrame: true, body: 'event ' + i });
        if (i % 4 === 0) kit.terminateContentProcess(id);
      });
      kit.beginMenuTracking();
    }

    const unknown = [{ volume: '0123456789abcdef0123456789abcdef', ino: '2', born: '0' }];
    let answered = 0;
    const tick = () => { if (++answered % 100 === 0) say({ answered }); };
    function startCalls() {
      const promises = [];
      for (let i = 0; i < ${perKind}; i++) {
        promises.push(
          sg.renameNoReplace(path.join(folder, 'absent ' + i), path.join(folder, 'elsewhere ' + i)).catch(() => {}),
          sg.dataless(file), sg.requestDownload(file), sg.imageApps(),
          sg.folderStandingsBySecond(unknown), sg.folderLocationsBySecond(unknown));
      }
      for (const promise of promises) promise.then(tick, tick);
      return promises;
    }

    switch (${JSON.stringify(how)}) {
      case 'exit at once': {
        startCalls();
        queueEvents();
        say({ ending: true });
        process.exit(0);
      }
      case 'exit in a callback': {
        startCalls();
        queueEvents();
        break;
      }
      case 'exit on the first answer': {
        const [first] = startCalls();
        queueEvents();
        first.then(() => { say({ ending: true }); process.exit(0); });
        break;
      }
      case 'the loop runs dry': {
        // The calls keep the loop alive until they are answered; the events
        // queued after the last answer are still waiting when it ends.
        Promise.all(startCalls()).then(() => {
          queueEvents();
          say({ ending: true });
        });
        break;
      }
    }
  `;
}

// A sanitizer run of the child where the suite itself is not one: the
// runtime preloaded as scripts/test-sanitized does, and its reports written
// into `reports`. Null unless the test command names a sanitizer build its
// own run made (STAGEGLASS_SANITIZED_BUILD): whatever tree lies in the
// checkout may be an earlier run's, of other sources.
function sanitizedEnv(reports) {
  const build = process.env.STAGEGLASS_SANITIZED_BUILD;
  if (!build || !fs.existsSync(path.join(build, 'stageglass.node')) || !fs.existsSync(path.join(build, 'stageglass_testkit.node'))) {
    return null;
  }
  const runtime = (name) => execFileSync('gcc', [`-print-file-name=${name}`], { encoding: 'utf8' }).trim();
  return {
    ...process.env,
    STAGEGLASS_BUILD_DIR: build,
    LD_PRELOAD: `${runtime('libasan.so')} ${runtime('libubsan.so')}`,
    ASAN_OPTIONS: `detect_leaks=1:log_path=${reports}/asan:abort_on_error=0`,
    UBSAN_OPTIONS: `print_stacktrace=1:halt_on_error=1:log_path=${reports}/ubsan`,
    LSAN_OPTIONS: `suppressions=${path.join(root, 'tests/sanitizer/lsan.supp')}:print_suppressions=0`,
  };
}

// process.exit ends the process without tearing down V8's heap. V8 keeps
// the only pointers to much of its own bookkeeping (slot sets, free lists,
// page headers) in pages it maps itself, which the leak checker does not
// scan, so after process.exit it reports those allocations as leaked: all
// of them Node's, differing from run to run with the collector's timing, and
// too many to suppress by name without also hiding this project's. A child
// that ends so therefore writes its address-sanitizer reports into a folder
// of the test's own, with the exit status left as the program set it (the
// leak checker would otherwise turn 0 into its own failure status); those
// two are all that differ from the options it inherited. The test refuses
// any report that is not a leak, and any leak whose allocation stack passes
// through this project's libraries.
const ownLibraries = /stageglass\.node|stageglass_testkit\.node|libstageglass_desktop\.so/;

function exitingEnv(env, reports) {
  if (!/libasan/.test(env.LD_PRELOAD ?? '')) return env;
  return { ...env, ASAN_OPTIONS: `${env.ASAN_OPTIONS ?? ''}:log_path=${reports}/asan:exitcode=0` };
}

// The reports in `reports` that this project must answer for.
function ownReports(reports, { leaksAllowed }) {
  const own = [];
  for (const entry of fs.readdirSync(reports, { withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const name = entry.name;
    const text = fs.readFileSync(path.join(reports, name), 'utf8');
    const onlyLeaks = /ERROR: LeakSanitizer: detected memory leaks/.test(text) && !/ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:/.test(text);
    if (!leaksAllowed || !onlyLeaks) {
      own.push(text.slice(0, 3000));
      continue;
    }
    for (const leak of text.split(/\n(?=(?:Direct|Indirect) leak of )/)) {
      if (ownLibraries.test(leak)) own.push(leak.slice(0, 3000));
    }
  }
  return own;
}

function assertQuietEnd(result, how) {
  const { status, signal, stdout, stderr } = result;
  assert.deepEqual({ status, signal, stderr }, { status: 0, signal: null, stderr: '' }, `${how}: ${describeEnd(result)}\n${stdout}`);
  const lines = stdout.trim().split('\n').map((line) => JSON.parse(line));
  const ending = lines.findIndex((line) => line.ending);
  assert.ok(ending >= 0, `${how}: the child reached its end\n${stdout}`);
  const after = lines.slice(ending + 1);
  if (how === dry) {
    // The environment's teardown closed every player before the report, and
    // no callback ran after it.
    const teardown = after.findIndex((line) => line.teardown);
    assert.equal(teardown, after.length - 1, stdout);
    const closed = { superview: null, navigationDelegate: false, uiDelegate: false, messageHandlers: 0, loading: false };
    assert.equal(after[teardown].teardown.length, 20);
    for (const view of after[teardown].teardown) assert.deepEqual({ ...view, id: undefined }, { ...closed, id: undefined });
  } else {
    // process.exit ends it at once: no callback after the last word.
    assert.deepEqual(after, [], stdout);
  }
}

const dry = 'the loop runs dry';
const ends = ['exit at once', 'exit in a callback', 'exit on the first answer', dry];

// Runs the child for `how` in `env` and checks how it ended and what it
// left in `reports`.
async function endQuietly(how, env, reports, t) {
  const folder = fs.mkdtempSync(path.join(reports ?? os.tmpdir(), 'stageglass-load-exit-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // An ending that tears the environment down leaves its reports where the
  // inherited options say; only process.exit gets a folder of its own.
  const result = await runChild(childSource(how), { env: how === dry ? env : exitingEnv(env, folder) });
  assertQuietEnd(result, how);
  assert.deepEqual(ownReports(folder, { leaksAllowed: true }), [], how);
}

for (const how of ends) {
  test(`${how}, with calls in flight, events queued and a followed menu: status 0, nothing written to the standard error`, async (t) => {
    // Under the sanitizer run the child inherits the preloaded runtime and
    // its options, and writes any report where that run collects them.
    await endQuietly(how, process.env, null, t);
  });
}

test('the same ends under the sanitizers leave no report of this project\'s', async (t) => {
  if (underSanitizer) return t.skip('this whole run is under the sanitizers; the tests above are the sanitized run');
  const reports = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-load-exit-reports-'));
  t.after(() => fs.rmSync(reports, { recursive: true, force: true }));
  const env = sanitizedEnv(reports);
  if (!env) return t.skip('no sanitizer build of this run: npm test runs this against the one its sanitized step made (STAGEGLASS_SANITIZED_BUILD)');
  await Promise.all(ends.map((how) => endQuietly(how, env, reports, t)));
  // What the run that tore its environment down wrote lands in `reports`
  // itself: nothing at all, leaks included.
  assert.deepEqual(ownReports(reports, { leaksAllowed: false }), []);
});
