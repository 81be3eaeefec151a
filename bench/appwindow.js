'use strict';
// The player in an application's own X11 window, in one run:
// - create to "loaded" in an application's window, against the same in a
//   model window (the engine's own top-level window), alternating, the
//   helper already running; the goal is a ratio of at most 1.05;
// - following a move: after each of `moves` moves of the application's
//   window, how long until the X server reports the view's window at the
//   window's new place plus the frame, against how long until it reports
//   the moved window itself there; the goal is the 99th percentile within
//   one frame at 60 Hz, 16 ms.
// It starts its own Xvfb when none is given in DISPLAY.
// Run: node bench/appwindow.js [loads] [moves]
const report = require('./report');
const { displayMissing, startDisplay } = require('../fixtures/engine-display');

const loads = Number(process.argv[2] ?? 15);
const moves = Number(process.argv[3] ?? 100);
const page = '<!doctype html><style>html,body{margin:0;background:#123}</style><iframe src="about:blank"></iframe>';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil((p / 100) * values.length) - 1)];
const now = () => Number(process.hrtime.bigint()) / 1e6;
const keep = setInterval(() => {}, 1000);  // players never keep the loop alive

async function main() {
  if (!process.env.DISPLAY) {
    const missing = displayMissing();
    if (missing) return report.unable('appwindow', missing);
    process.env.DISPLAY = (await startDisplay()).display;
  }
  process.env.STAGEGLASS_WEB_ENGINE = 'webkit';
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.bench');
  const sg = require('stageglass');
  if (kit.webEngine() !== 'webkit') return report.unable('appwindow', 'the engine helper is not built');
  report.sizes('appwindow', `${loads} loads of each kind, ${moves} moves`);

  const open = (handle, frame = [0, 0, 640, 480]) => new Promise((resolve) => {
    const started = now();
    let player;
    player = sg.create(handle, page, frame, (text) => {
      if (text.includes('"loaded"')) resolve({ player, ms: now() - started });
    }, false, '{"plain":{},"primary":{}}', '');
  });

  const model = kit.openWindow({ width: 640, height: 480, flipped: true });
  const app = kit.x11Window({ width: 640, height: 480, x: 640, y: 0 });
  // The helper's start, and each kind's first page, before anything is timed.
  for (const handle of [model.handle, app.handle]) (await open(handle)).player.close();

  const ours = [];
  const theirs = [];
  for (let i = 0; i < loads; i++) {
    const inApp = await open(app.handle);
    inApp.player.close();
    ours.push(inApp.ms);
    const inModel = await open(model.handle);
    inModel.player.close();
    theirs.push(inModel.ms);
  }
  report.record({ bench: 'appwindow', figure: 'create to "loaded" (median), application window against model window', ours: median(ours), peer: median(theirs), unit: 'ms', lowerIsBetter: true });
  console.log(`create to "loaded": application window ${median(ours).toFixed(1)} ms, model window ${median(theirs).toFixed(1)} ms; ratio ${(median(ours) / median(theirs)).toFixed(3)} (goal <= 1.05)`);

  const frame = [40, 30, 320, 240];
  const shown = await open(app.handle, frame);
  // The view's window is the application window's only child.
  const children = kit.x11Geometry(app.xid).children;
  if (children.length !== 1) return report.unable('appwindow', `the application's window holds ${children.length} windows, not the view's alone`);
  const [view] = children;
  const follow = [];
  const window = [];
  const at = (xid, [x, y]) => {
    const seen = kit.x11Geometry(xid);
    return seen !== null && seen.frame[0] === x && seen.frame[1] === y;
  };
  // The server answers in order, so a report is never older than the move;
  // each wait still polls, in case the view only follows later.
  const waitFor = (xid, place) => {
    const started = now();
    while (!at(xid, place)) {
      if (now() - started > 5000) throw new Error(`window ${xid} never reached ${place}`);
    }
  };
  for (let i = 0; i < moves; i++) {
    const x = 600 + ((i * 37) % 300);
    const y = (i * 53) % 300;
    let started = now();
    kit.moveX11Window(app.xid, [x, y, 640, 480]);
    waitFor(view, [x + frame[0], y + frame[1]]);
    follow.push(now() - started);
    started = now();
    kit.moveX11Window(app.xid, [x + 1, y, 640, 480]);
    waitFor(app.xid, [x + 1, y]);
    window.push(now() - started);
  }
  shown.player.close();
  const p99 = percentile(follow, 99);
  report.record({ bench: 'appwindow', figure: `view following a move, p99 of ${moves} (goal within 16 ms)`, ours: p99, peer: percentile(window, 99), unit: 'ms', lowerIsBetter: true });
  console.log(`view following a move: p99 ${p99.toFixed(3)} ms, median ${median(follow).toFixed(3)} ms (goal: p99 within 16 ms); the window itself: p99 ${percentile(window, 99).toFixed(3)} ms`);
  kit.destroyX11Window(app.xid);
  clearInterval(keep);
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
