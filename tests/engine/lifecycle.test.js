'use strict';
// The engine's processes: the helper and its web processes end when they
// should, their ends reach the players as "terminated", a new helper
// replaces a dead one, and the host is never held up or brought down.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const support = require('./support');

const skip = support.skipReason();

let kit;
let display;
let server;

test.before(async () => {
  if (skip) return;
  ({ kit, display } = await support.loadEngine());
  server = await support.startServer({ '/frame': '<!doctype html><p>framed' });
});

const framedPage = '<!doctype html><iframe src="about:blank"></iframe>';

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

test('the engine is "webkit"; its windows and web views are read from it', { skip }, async () => {
  assert.equal(kit.webEngine(), 'webkit');
  const shown = support.openPlayer({ html: framedPage, width: 500, height: 400, frame: [0, 0, 500, 400] });
  await shown.next('loaded');
  assert.equal(typeof shown.xid, 'number');
  assert.equal(kit.nativeWindow(shown.window.window), shown.xid, 'one native window per model window');
  const state = kit.webView(shown.id);
  assert.equal(state.baseURL, support.ownURL);
  assert.equal(state.contentProcess, 'running');
  assert.deepEqual(state.messageHandlers, [{ world: 'Lectern presentation input', name: 'presentation' }]);
  assert.equal(state.userScripts.length, 1);
  assert.equal(state.userScripts[0].world, 'Lectern presentation input');
  assert.equal(state.userScripts[0].injectionTime, 'documentStart');
  assert.equal(state.userScripts[0].mainFrameOnly, false);
  assert.equal(state.configuration.mediaTypesRequiringUserAction, 'none');
  assert.equal(state.configuration.dataStore.persistent, false);
  assert.equal(state.configuration.tabFocusesLinks, true);

  shown.player.cover('document.body.dataset.covered = "yes"');
  await support.until(async () => (await kit.evaluate(shown.id, 'document.body.dataset.covered')) === 'yes', { players: [shown] });
  assert.deepEqual(kit.webView(shown.id).evaluated, [{ source: 'document.body.dataset.covered = "yes"', frame: 'main', world: 'Lectern presentation input' }]);
  assert.equal(await kit.evaluate(shown.id, 'typeof window.webkit?.messageHandlers?.presentation'), 'undefined',
    'the page\'s own world cannot reach the handler');
  assert.equal(await kit.evaluate(shown.id, 'typeof window.webkit.messageHandlers.presentation', { world: 'Lectern presentation input' }), 'object');

  // The page does these itself on the engine.
  const pageSide = [
    () => kit.postMessage(shown.id, { world: 'Lectern presentation input', name: 'presentation', mainFrame: true, body: 'x' }),
    () => kit.navigate(shown.id, { type: 'other', target: 'main', url: support.ownURL }),
    () => kit.finishNavigation(shown.id),
    () => kit.requestNewWindow(shown.id, { url: 'https://example.org/' }),
    () => kit.requestCapture(shown.id, { type: 'camera' }),
    () => kit.openPanel(shown.id, { allowsMultipleSelection: false }),
    () => kit.alert(shown.id, 'a'),
    () => kit.confirm(shown.id, 'b'),
    () => kit.prompt(shown.id, 'c', null),
  ];
  for (const call of pageSide) assert.throws(call, TypeError);
  shown.player.close();
  kit.closeWindow(shown.window.window);
  assert.equal(kit.nativeWindow(shown.window.window), null, 'a closed window has none');
});

test('a killed web process is "terminated": the view leaves the window, the player stays usable', { skip }, async () => {
  const shown = support.openPlayer({ html: framedPage });
  await shown.next('loaded');
  const before = support.webProcessPids();
  assert.ok(before.length > 0, 'the page runs in a web process of the helper');
  for (const pid of before) process.kill(pid, 'SIGKILL');
  await shown.next('terminated');
  assert.equal(kit.view(shown.id).superview, null, 'the view left the window');
  assert.equal(kit.webView(shown.id).contentProcess, 'terminated');
  shown.player.layout([0, 0, 100, 100]);
  shown.player.hide(true);
  shown.player.suspend(true);
  shown.player.close();
  assert.equal(shown.events.filter((record) => record.event === 'terminated').length, 1);
});

test('terminateContentProcess ends the content process for real', { skip }, async () => {
  const shown = support.openPlayer({ html: framedPage });
  await shown.next('loaded');
  // A wait for what can no longer come ends with the player's end, and says
  // why; the end itself is still there to take.
  shown.step('the end of the page');
  const link = shown.next('link');
  kit.terminateContentProcess(shown.id);
  await assert.rejects(link, /^Error: the event "link" \(the end of the page\) did not come: player \d+ heard "terminated" \d+ ms into the wait\n/);
  await shown.next('terminated');
  await assert.rejects(shown.next('loaded'), /had already heard "terminated"/);
  assert.equal(kit.webView(shown.id).contentProcess, 'terminated');
  shown.player.close();
});

test('a helper that dies is "terminated" for every player; the next create starts a new one', { skip }, async () => {
  const first = support.openPlayer({ html: framedPage });
  const second = support.openPlayer({ html: framedPage });
  await first.next('loaded');
  await second.next('loaded');
  const [helper] = support.helperPids();
  assert.ok(helper, 'the helper is a child of the host');
  process.kill(helper, 'SIGKILL');
  await first.next('terminated');
  await second.next('terminated');
  await assert.rejects(kit.snapshot(first.id), /not running/);

  // The new helper trusts what the old one was told to: its https frame loads.
  const third = support.openPlayer({ html: `<!doctype html><iframe src="${server.origin}/frame"></iframe>` });
  await third.next('loaded');
  const [replacement] = support.helperPids();
  assert.ok(replacement && replacement !== helper, 'a new helper serves the new player');
  for (const shown of [first, second, third]) shown.player.close();
});

// Whether `pid` has ended but not been reaped: its descriptors are closed.
function zombie(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The leader turns zombie before its other threads have let go of
    // the descriptors they share.
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z' && fs.readdirSync(`/proc/${pid}/fd`).length === 0;
  } catch {
    return false;
  }
}

// A player made straight through the addon, with nothing else asked of the
// engine on the way (the test kit's calls would read the channel).
function bare(win, html = framedPage) {
  const events = [];
  const player = support.sg.create(win.handle, html, [0, 0, 320, 240], (text) => events.push(JSON.parse(text).event),
    false, '{}', '');
  return { player, events };
}

test('a player made after the helper died, before the host noticed, hears "terminated"', { skip }, async () => {
  for (const where of ['a window the helper shows', 'a window it does not show yet']) {
    const first = support.openPlayer({ html: framedPage });
    await first.next('loaded');
    const [helper] = support.helperPids();
    process.kill(helper, 'SIGKILL');
    // No turn of the loop until the helper's end has closed its socket
    // (only this process can reap it, and it does so on a turn of the loop).
    const deadline = Date.now() + 60_000;
    while (!zombie(helper)) assert.ok(Date.now() < deadline, 'the killed helper never let go of its socket');
    const win = where === 'a window the helper shows' ? first.window : kit.openWindow({ width: 320, height: 240 });
    const late = bare(win);
    await support.until(() => late.events.length > 0);
    await first.next('terminated');
    assert.deepEqual(late.events, ['terminated'], where);
    first.player.close();
    late.player.close();
  }
  const again = support.openPlayer({ html: framedPage });
  await again.next('loaded');
  again.player.close();
});

test('the certificates the host trusts outlive WebKit\'s network process', { skip }, async () => {
  const page = `<!doctype html><iframe src="${server.origin}/frame"></iframe>`;
  const outcome = async (shown) => {
    await support.until(() => shown.events.some((record) => ['loaded', 'failed'].includes(record.event)), { what: 'the frame\'s outcome', players: [shown] });
    return shown.events.find((record) => ['loaded', 'failed'].includes(record.event)).event;
  };
  const first = support.openPlayer({ html: page });
  assert.equal(await outcome(first), 'loaded');
  const network = support.helperPids().flatMap((pid) => support.children(pid))
    .filter((child) => child.name.startsWith('WebKitNetworkP')).map((child) => child.pid);
  assert.ok(network.length > 0, 'the helper has a network process');
  for (const pid of network) process.kill(pid, 'SIGKILL');
  await support.until(() => network.every((pid) => !alive(pid)));
  // A new page, and a new frame in the page already there: both connect
  // through the network process that replaced the killed one.
  const second = support.openPlayer({ html: page });
  assert.equal(await outcome(second), 'loaded', 'a new page\'s https frame');
  await kit.evaluate(first.id, `(() => { const frame = document.createElement('iframe'); frame.src = ${JSON.stringify(`${server.origin}/frame?again`)};
    return new Promise((resolve) => { frame.onload = () => resolve(true); document.body.append(frame); }); })()`);
  await support.until(() => server.requests.includes('/frame?again'));
  first.player.close();
  second.player.close();
});

// How long the host may take to find a helper that stopped answering and
// end it, as docs/linux.md states it.
const livenessBound = (() => {
  const text = fs.readFileSync(path.join(support.root, 'docs', 'linux.md'), 'utf8');
  const found = /stops answering\s+is ended within (\d+) s/.exec(text);
  if (!found) throw new Error('docs/linux.md states no bound for a helper that stops answering');
  return Number(found[1]) * 1000;
})();

// The process's state letter ('T' stopped, 'Z' ended), or null when gone.
function stateOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0];
  } catch {
    return null;
  }
}

// Resolves once `condition()` holds; fails after `limit` ms.
async function within(limit, condition, what) {
  const deadline = Date.now() + limit;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${limit} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a stopped helper holds up no call, and the liveness check ends it: every player "terminated"', { skip }, async () => {
  const first = support.openPlayer({ html: framedPage });
  await first.next('loaded');
  const [helper] = support.helperPids();
  const terminated = (records) => records.some((record) => record.event === 'terminated');

  // Stopped for a moment: a create in a window the helper has never shown
  // (its real window is asked for) returns without its answer, and once the
  // helper goes on, so does everything. Had create waited for the answer,
  // the wait would have given up and ended the helper.
  process.kill(helper, 'SIGSTOP');
  let late;
  try {
    late = bare(kit.openWindow({ width: 320, height: 240 }));
  } finally {
    process.kill(helper, 'SIGCONT');
  }
  await support.until(() => late.events.length > 0);
  assert.deepEqual(late.events, ['loaded']);
  assert.equal(terminated(first.events), false);

  // Stopped for good: the check needs no call of the player's to notice.
  process.kill(helper, 'SIGSTOP');
  try {
    const limit = 3 * livenessBound;
    await within(limit, () => late.events.includes('terminated') && terminated(first.events), 'both players\' "terminated"');
    await within(limit, () => stateOf(helper) === null, 'the stopped helper\'s end');
  } finally {
    if (stateOf(helper) !== null) process.kill(helper, 'SIGCONT');
  }
  late.player.close();
  first.player.close();
  const again = support.openPlayer({ html: framedPage });
  await again.next('loaded');
  again.player.close();
});

// Runs `source` in a child process on the engine; resolves with its exit
// status, its output and the helper it started.
function child(source, env = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(process.execPath, ['-e', source], {
      cwd: support.root, env: { ...process.env, DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    proc.stderr.on('data', (chunk) => { err += chunk; });
    proc.on('error', reject);
    proc.on('exit', (code, signal) => resolve({ code, signal, out, err }));
  });
}

const childPlayers = `
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.show');
  const sg = require('stageglass');
  const win = kit.openWindow({ width: 320, height: 240 });
  const players = [1, 2, 3].map(() => sg.create(win.handle, '<iframe src="about:blank"></iframe>', [0, 0, 320, 240], () => {}, false, '{}', ''));
  const fs = require('fs');
  const helper = fs.readdirSync('/proc').filter((e) => /^\\d+$/.test(e)).find((e) => {
    try { const s = fs.readFileSync('/proc/' + e + '/stat', 'utf8'); return s.includes('(stageglass-engi') && s.slice(s.lastIndexOf(')') + 2).split(' ')[1] == process.pid; } catch { return false; }
  });
  console.log(helper);
`;

test('teardown with players open ends the helper, whether the loop runs out or process.exit is called', { skip }, async () => {
  for (const ending of ['', 'process.exit(0);', 'setTimeout(() => process.exit(0), 10).unref(); setInterval(() => {}, 1000);']) {
    const result = await child(childPlayers + ending);
    assert.equal(result.code, 0, result.err);
    const helper = Number(result.out.trim());
    assert.ok(helper > 0, `the child started a helper (${result.out})`);
    await support.until(() => !alive(helper));
  }
});

// Every process under `pid`, itself included.
function family(pid) {
  return [pid, ...support.children(pid).flatMap((child) => family(child.pid))];
}

test('a stopped helper and its WebKit processes end with the host, however the host ends', { skip }, async () => {
  const endings = {
    'the loop runs out': '',
    'process.exit': 'process.exit(0);',
    'a kill': 'process.kill(process.pid, "SIGKILL");',
  };
  for (const [how, ending] of Object.entries(endings)) {
    // The child waits, with its players loaded, until told to stop the
    // helper and end.
    const source = `
      const kit = require('stageglass/testkit');
      kit.setBundleIdentifier('org.example.show');
      const sg = require('stageglass');
      const win = kit.openWindow({ width: 320, height: 240 });
      let loaded = 0;
      const players = [1, 2, 3].map(() => sg.create(win.handle, '<iframe src="about:blank"></iframe>', [0, 0, 320, 240],
        (text) => { if (JSON.parse(text).event === 'loaded' && ++loaded === 3) console.log('loaded'); }, false, '{}', ''));
      const [helper] = require(${JSON.stringify(path.join(__dirname, 'support.js'))}).helperPids();
      console.log(helper);
      process.stdin.once('data', () => { process.kill(helper, 'SIGSTOP'); ${ending} });
    `;
    const proc = spawn(process.execPath, ['-e', source], {
      cwd: support.root, env: { ...process.env, DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    proc.stderr.on('data', (chunk) => { err += chunk; });
    const exited = new Promise((resolve) => proc.on('exit', resolve));
    await support.until(() => out.includes('loaded') || proc.exitCode !== null);
    assert.match(out, /^\d+\nloaded\n$/, `${how}: ${err}`);
    const helper = Number(out.split('\n')[0]);
    const processes = family(helper);
    assert.ok(processes.length > 1, `${how}: the helper has its WebKit processes`);
    proc.stdin.end('go');
    await exited;
    await support.until(() => processes.every((pid) => !alive(pid)));
  }
});

test('without the helper installed the engine is "model"; asked for "webkit", create says what is missing', { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-noengine-'));
  try {
    for (const file of ['stageglass.node', 'stageglass_testkit.node', 'libstageglass_desktop.so']) {
      fs.copyFileSync(path.join(support.build, file), path.join(folder, file));
    }
    const source = `
      const kit = require(${JSON.stringify(path.join(folder, 'stageglass_testkit.node'))});
      kit.setBundleIdentifier('org.example.show');
      const sg = require(${JSON.stringify(path.join(folder, 'stageglass.node'))});
      const win = kit.openWindow({ width: 320, height: 240 });
      let outcome;
      try { sg.create(win.handle, '<p>', [0, 0, 10, 10], () => {}, false, '{}', ''); outcome = 'made'; }
      catch (error) { outcome = error.constructor.name + ': ' + error.message; }
      console.log(JSON.stringify({ engine: kit.webEngine(), outcome }));
    `;
    const unset = await child(source, { STAGEGLASS_WEB_ENGINE: '' });
    assert.deepEqual(JSON.parse(unset.out), { engine: 'model', outcome: 'made' }, unset.err);
    const forced = await child(source);
    const { engine, outcome } = JSON.parse(forced.out);
    assert.equal(engine, 'webkit');
    assert.match(outcome, /^TypeError: The web engine is not available: the engine helper .*stageglass-engine is not installed$/);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
