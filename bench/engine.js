'use strict';
// The real web engine against a bare WebKitGTK web view in a program of its
// own (bench/engine_bare.c: the helper's context and settings, the same
// page, no player), in one run:
// - create to "loaded" with the helper already running, against the bare
//   view's load to its page's "drawn" (the helper's start-up printed apart);
// - resident memory (PSS over the UI process and the web processes it
//   started) with 1 and with 10 players loaded, against 1 and 10 bare views;
// - bursts of messages from the page to the callback, against the same
//   bursts reaching the bare program's handler (the median rate of each);
// - a real key press (through the X server's XTEST extension, sent by the
//   bare program so that no program start is timed; xdotool gives the
//   focus) to the player's "command" callback, against the same press to
//   the bare page's own listener, as its program hears of it (median of the
//   presses; both times from the server's taking the press, on the one
//   monotonic clock).
// It starts its own Xvfb when none is given in DISPLAY.
// Run: node bench/engine.js [loads] [burst] [presses] [bursts]
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const report = require('./report');
const { displayMissing, startDisplay, pssOfTree } = require('../fixtures/engine-display');
const build = require('../build-folder');

const loads = Number(process.argv[2] ?? 10);
const burst = Number(process.argv[3] ?? 5000);
const presses = Number(process.argv[4] ?? 50);
const bursts = Number(process.argv[5] ?? 15);
const page = '<!doctype html><style>html,body{margin:0;background:#123}</style><iframe src="about:blank"></iframe>';
const MiB = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e6;
const keep = setInterval(() => {}, 1000);  // players never keep the loop alive

function bare() {
  const program = path.join(build, 'engine_bare');
  if (!fs.existsSync(program)) throw new Error(`${program} is not built: its build needs libxtst-dev (scripts/install-deps installs it)`);
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const keyed = [];
  // Unasked: a key that reached the bare page, at its program's time.
  lines.on('line', (line) => (line.startsWith('key ') ? keyed.shift()?.(Number(line.slice(4)) / 1e6) : waiting.shift()?.(line)));
  const answer = () => new Promise((resolve) => waiting.push(resolve));
  return {
    child,
    ready: answer(),
    load: () => { const done = answer(); child.stdin.write(`load ${Buffer.byteLength(page)}\n${page}`); return done; },
    burst: (count) => { const done = answer(); child.stdin.write(`burst ${count}\n`); return done; },
    close: () => { const done = answer(); child.stdin.write('close\n'); return done; },
    window: () => { const done = answer(); child.stdin.write('window\n'); return done.then(Number); },
    key: () => new Promise((resolve) => keyed.push(resolve)),
    // A real press of the Right key; the time the server took it.
    press: () => { const done = answer(); child.stdin.write('press\n'); return done.then((line) => Number(line.split(' ')[1]) / 1e6); },
  };
}

async function main() {
  if (!process.env.DISPLAY) {
    const missing = displayMissing();
    if (missing) return report.unable('engine', missing);
    process.env.DISPLAY = (await startDisplay()).display;
  }
  process.env.STAGEGLASS_WEB_ENGINE = 'webkit';
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.bench');
  const sg = require('stageglass');
  const { inputWorld: world, messageHandler } = kit.playerNames();
  if (kit.webEngine() !== 'webkit') return report.unable('engine', 'the engine helper is not built');
  const win = kit.openWindow({ width: 640, height: 480, flipped: true });

  const open = (onEvent = () => {}, keys = '{"plain":{},"primary":{}}') => new Promise((resolve) => {
    const started = now();
    let player;
    player = sg.create(win.handle, page, [0, 0, 640, 480], (text) => {
      if (text.includes('"loaded"')) resolve({ player, id: kit.webViews().at(-1), ms: now() - started });
      onEvent(text);
    }, false, keys, '');
  });

  const first = await open();
  first.player.close();
  console.log(`helper start-up to the first "loaded": ${first.ms.toFixed(0)} ms`);
  report.record({ bench: 'engine', figure: 'helper start-up to the first "loaded"', ours: first.ms, unit: 'ms', lowerIsBetter: true });

  const peer = bare();
  await peer.ready;
  await peer.load();
  await peer.close();

  const ours = [];
  const theirs = [];
  for (let i = 0; i < loads; i++) {
    const shown = await open();
    ours.push(shown.ms);
    shown.player.close();
    const started = now();
    await peer.load();
    theirs.push(now() - started);
    await peer.close();
  }
  report.record({ bench: 'engine', figure: 'create to "loaded" (median)', ours: median(ours), peer: median(theirs), unit: 'ms', lowerIsBetter: true });
  console.log(`create to "loaded": ${median(ours).toFixed(1)} ms; bare view: ${median(theirs).toFixed(1)} ms`);

  const [helper] = fs.readdirSync('/proc').filter((entry) => {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      return stat.includes('(stageglass-engi') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid;
    } catch { return false; }
  });
  const players = [await open()];
  await peer.load();
  const oneOurs = pssOfTree(Number(helper)).bytes;
  const onePeer = pssOfTree(peer.child.pid).bytes;
  for (let i = 1; i < 10; i++) {
    players.push(await open());
    await peer.load();
  }
  const tenOurs = pssOfTree(Number(helper)).bytes;
  const tenPeer = pssOfTree(peer.child.pid).bytes;
  report.record({ bench: 'engine', figure: 'PSS, 1 player', ours: oneOurs / MiB, peer: onePeer / MiB, unit: 'MiB', lowerIsBetter: true });
  report.record({ bench: 'engine', figure: 'PSS, each further player (of 10)', ours: (tenOurs - oneOurs) / 9 / MiB, peer: (tenPeer - onePeer) / 9 / MiB, unit: 'MiB', lowerIsBetter: true });
  console.log(`PSS: 1 player ${(oneOurs / MiB).toFixed(0)} MiB, 10 players ${(tenOurs / MiB).toFixed(0)} MiB; bare: ${(onePeer / MiB).toFixed(0)} and ${(tenPeer / MiB).toFixed(0)} MiB`);
  for (const shown of players) shown.player.close();
  for (let i = 0; i < 10; i++) await peer.close();

  // Bursts of ours and of the bare program's, taken in turns so that a
  // change in the machine's load falls on both, each side first in every
  // other round; the median of each.
  let received = 0;
  let done = () => {};
  const shown = await open((text) => { if (text.includes('"command"') && ++received === burst) done(); });
  await peer.load();
  const oursRates = [];
  const peerRates = [];
  const oursBurst = async () => {
    received = 0;
    const delivered = new Promise((resolve) => { done = resolve; });
    const started = now();
    const posting = kit.evaluate(shown.id, `(() => { for (let i = 0; i < ${burst}; i++) window.webkit.messageHandlers[${JSON.stringify(messageHandler)}].postMessage('next'); return 0; })()`, { world });
    posting.catch(done);
    await delivered;
    oursRates.push(burst / ((now() - started) / 1000));
  };
  const peerBurst = async () => {
    const started = now();
    await peer.burst(burst);
    peerRates.push(burst / ((now() - started) / 1000));
  };
  for (let round = 0; round < bursts; round++) {
    for (const side of round % 2 === 0 ? [oursBurst, peerBurst] : [peerBurst, oursBurst]) await side();
  }
  shown.player.close();
  const oursRate = median(oursRates);
  const peerRate = median(peerRates);
  report.record({ bench: 'engine', figure: 'page messages to the callback', ours: oursRate, peer: peerRate, unit: '/s', lowerIsBetter: false });
  console.log(`page messages: ${oursRate.toFixed(0)}/s to the callback; ${peerRate.toFixed(0)}/s to the bare handler`);

  await peer.close();
  let commanded = () => {};
  const keyed = await open((text) => { if (text.includes('"command"')) commanded(); }, '{"plain":{"ArrowRight":"next"},"primary":{}}');
  const ourWindow = kit.nativeWindow(win.window);
  await peer.load();
  const peerWindow = await peer.window();
  // A click where the page has nothing gives each page the keyboard focus
  // within its window, as a presenter's first click would; the windows
  // overlap, so each is raised for its click.
  for (const xid of [ourWindow, peerWindow]) {
    execFileSync('xdotool', ['windowraise', String(xid), 'mousemove', '--window', String(xid), '300', '200', 'click', '1'],
      { stdio: 'ignore', timeout: 10000 });
  }
  const keyOurs = [];
  const keyTheirs = [];
  const pause = () => new Promise((resolve) => setTimeout(resolve, 20));
  for (let i = 0; i < presses; i++) {
    for (const [xid, heard, times] of [[ourWindow, () => new Promise((resolve) => { commanded = () => resolve(now()); }), keyOurs],
      [peerWindow, peer.key, keyTheirs]]) {
      execFileSync('xdotool', ['windowfocus', '--sync', String(xid)], { stdio: 'ignore', timeout: 10000 });
      await pause();
      const arrived = heard();
      const pressed = await peer.press();
      times.push((await arrived) - pressed);
      await pause();
    }
  }
  keyed.player.close();
  report.record({ bench: 'engine', figure: 'key press to "command" (median)', ours: median(keyOurs), peer: median(keyTheirs), unit: 'ms', lowerIsBetter: true });
  console.log(`key press: ${median(keyOurs).toFixed(2)} ms to "command"; ${median(keyTheirs).toFixed(2)} ms to the bare page's listener`);
  report.sizes('engine', `${loads} loads, ${bursts} bursts of ${burst} messages, ${presses} key presses`);
  peer.child.stdin.end();
  clearInterval(keep);
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
