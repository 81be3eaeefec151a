'use strict';
// The player laid into an application's own X11 window, as an Electron
// application hands it over with getNativeWindowHandle(): which handles are
// taken, what the display shows, and how the view follows the window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const support = require('./support');

const skip = support.skipReason();

let kit;
let sg;

test.before(async () => {
  if (skip) return;
  ({ kit, sg } = await support.loadEngine());
});

const red = [255, 0, 0];
const blue = [0, 0, 255];
// A page filled with red that counts the clicks it gets.
const clickPage = `<!doctype html><style>html,body{margin:0;height:100%;background:rgb(255,0,0)}</style>
  <script>window.clicks = []; addEventListener('click', (e) => clicks.push([e.clientX, e.clientY]));</script>`;

// The 8 bytes older Electron gave for the same window.
function longHandle(xid) {
  return Buffer.from(BigUint64Array.of(BigInt(xid)).buffer);
}

// Whether the screenshot shows `inside` exactly within [x, y, w, h] and
// `outside` (unless null) around it: checked at the frame's corners, a pixel in and a
// pixel out, and at its middle.
async function showsFrame(xid, [x, y, w, h], inside, outside) {
  const picture = support.readPng(await kit.screenshot(xid));
  const points = [];
  for (const [px, py] of [[x, y], [x + w - 1, y], [x, y + h - 1], [x + w - 1, y + h - 1], [x + (w >> 1), y + (h >> 1)]]) {
    points.push([px, py, inside]);
  }
  for (const [px, py] of [[x - 1, y], [x, y - 1], [x + w, y + h - 1], [x + w - 1, y + h]]) {
    if (outside && px >= 0 && py >= 0 && px < picture.width && py < picture.height) points.push([px, py, outside]);
  }
  return points.every(([px, py, colour]) => JSON.stringify(picture.pixel(px, py)) === JSON.stringify(colour));
}

async function describeFrame(xid, [x, y, w, h]) {
  const picture = support.readPng(await kit.screenshot(xid));
  return JSON.stringify({ corner: picture.pixel(x, y), beyond: picture.pixel(Math.max(0, x - 1), y), middle: picture.pixel(x + (w >> 1), y + (h >> 1)) });
}

async function until(check, what) {
  try {
    return await support.until(check);
  } catch (error) {
    error.message += `: ${await what()}`;
    throw error;
  }
}

for (const [bytes, handleOf] of [[4, (app) => app.handle], [8, (app) => longHandle(app.xid)]]) {
  test(`a handle of ${bytes} bytes lays the page into the window: its colour inside the frame, the window's outside`, { skip }, async () => {
    const app = kit.x11Window({ width: 400, height: 300, x: 20, y: 30, background: blue });
    const shown = support.openPlayer({ handle: handleOf(app), html: clickPage, frame: [100, 50, 200, 150] });
    await shown.next('failed');
    assert.deepEqual(await kit.evaluate(shown.id, '[innerWidth, innerHeight]'), [200, 150]);
    await until(() => showsFrame(app.xid, [100, 50, 200, 150], red, blue), () => describeFrame(app.xid, [100, 50, 200, 150]));
    shown.player.close();
    await until(() => showsFrame(app.xid, [100, 50, 200, 150], blue, blue), () => describeFrame(app.xid, [100, 50, 200, 150]));
    kit.destroyX11Window(app.xid);
  });
}

test('the view moves with the window and is clipped by it; layout moves it within', { skip }, async () => {
  const app = kit.x11Window({ width: 400, height: 300, background: blue });
  const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [40, 30, 120, 90] });
  await shown.next('failed');
  await until(() => showsFrame(app.xid, [40, 30, 120, 90], red, blue), () => describeFrame(app.xid, [40, 30, 120, 90]));
  kit.moveX11Window(app.xid, [300, 200, 400, 300]);
  assert.ok(await showsFrame(app.xid, [40, 30, 120, 90], red, blue), 'moved with the window by the server itself');
  // Smaller than the frame's far corner: the window clips the view.
  kit.moveX11Window(app.xid, [300, 200, 100, 80]);
  const clipped = support.readPng(await kit.screenshot(app.xid));
  assert.deepEqual([clipped.width, clipped.height], [100, 80]);
  assert.deepEqual(clipped.pixel(99, 79), red);
  assert.deepEqual(clipped.pixel(39, 29), blue);
  kit.moveX11Window(app.xid, [0, 0, 400, 300]);
  shown.player.layout([200, 100, 150, 150]);
  await until(() => showsFrame(app.xid, [200, 100, 150, 150], red, blue), () => describeFrame(app.xid, [200, 100, 150, 150]));
  support.click(app.xid, [210, 105]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
  assert.deepEqual(await kit.evaluate(shown.id, 'clicks[0]'), [10, 5], 'the click in the page\'s own space');
  assert.deepEqual(kit.x11Clicks(app.xid), [], 'the press went to the view, not to the window');
  shown.player.close();
  kit.destroyX11Window(app.xid);
});

// A window of another process on the same display, made by a child that
// keeps it until told to go.
async function foreignWindow() {
  const script = `const kit = require(${JSON.stringify(require.resolve('stageglass/testkit'))});
    const app = kit.x11Window({ width: 50, height: 50 });
    console.log(app.xid);
    process.stdin.on('data', () => process.exit(0));`;
  const child = spawn(process.execPath, ['-e', script], { env: { ...process.env, STAGEGLASS_WEB_ENGINE: 'model' }, stdio: ['pipe', 'pipe', 'inherit'] });
  const xid = await new Promise((resolve, reject) => {
    child.stdout.once('data', (chunk) => resolve(Number(String(chunk).trim())));
    child.once('exit', (code) => reject(new Error(`the other process ended (${code})`)));
  });
  return { xid, end: () => new Promise((resolve) => { child.once('exit', resolve); child.stdin.write('\n'); }) };
}

test('refused as a window that is not open: what is not one of this process\'s live windows', { skip }, async () => {
  const other = await foreignWindow();
  const gone = kit.x11Window({ width: 10, height: 10 });
  kit.destroyX11Window(gone.xid);
  const root = Number(spawnSync('xdotool', ['search', '--maxdepth', '0', ''], { encoding: 'utf8' }).stdout.trim().split('\n')[0]);
  assert.ok(root > 0, 'the root window\'s id');
  const own = kit.x11Window({ width: 10, height: 10 });
  const cases = [
    ['another process\'s window', Buffer.from(Uint32Array.of(other.xid).buffer)],
    ['another process\'s window, in 8 bytes', longHandle(other.xid)],
    ['a destroyed window', gone.handle],
    ['an id with no window', Buffer.from(Uint32Array.of(0x7ffffff0).buffer)],
    ['the root window', Buffer.from(Uint32Array.of(root).buffer)],
    ['id 0', Buffer.alloc(4)],
    ['an own window\'s id beyond 32 bits', longHandle(BigInt(own.xid) + (1n << 32n))],
  ];
  const before = kit.webViews().length;
  for (const [label, handle] of cases) {
    assert.throws(() => sg.create(handle, '<p>', [0, 0, 10, 10], () => assert.fail('no event'), false, '{}', ''),
      { name: 'TypeError', message: 'The native window must be open' }, label);
  }
  assert.equal(kit.webViews().length, before, 'no web view was made for any');
  await other.end();
  kit.destroyX11Window(own.xid);
});

test('on the model, an own X11 window is refused as one that is not open', { skip }, () => {
  const script = `const kit = require(${JSON.stringify(require.resolve('stageglass/testkit'))});
    kit.setBundleIdentifier('Org.Example.Show');
    const sg = require(${JSON.stringify(require.resolve('stageglass'))});
    const app = kit.x11Window({ width: 20, height: 20 });
    try { sg.create(app.handle, '<p>', [0, 0, 10, 10], () => {}, false, '{}', ''); console.log('made'); }
    catch (error) { console.log(kit.webEngine(), error.constructor.name, error.message); }
    process.exit(0);`;
  const run = spawnSync(process.execPath, ['-e', script], { env: { ...process.env, STAGEGLASS_WEB_ENGINE: 'model' }, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), 'model TypeError The native window must be open');
});

test('veiled or hidden, the view lets real clicks through to the application\'s window; revealed, it takes them', { skip }, async () => {
  const app = kit.x11Window({ width: 400, height: 300, background: blue });
  const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [0, 0, 200, 200], veiled: true });
  await shown.next('failed');
  await support.applied(shown);
  assert.ok(await showsFrame(app.xid, [0, 0, 200, 200], blue, blue), 'nothing of a veiled view is drawn');
  support.click(app.xid, [50, 40]);
  await support.until(() => kit.x11Clicks(app.xid).length === 1);
  assert.deepEqual(kit.x11Clicks(app.xid), [[50, 40]]);
  shown.player.reveal();
  await until(() => showsFrame(app.xid, [0, 0, 200, 200], red, blue), () => describeFrame(app.xid, [0, 0, 200, 200]));
  support.click(app.xid, [60, 50]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
  // The helper's own connection to the display takes the view off it: that
  // may reach the display after this process's next request does.
  shown.player.hide(true);
  await until(() => showsFrame(app.xid, [0, 0, 200, 200], blue, blue), () => describeFrame(app.xid, [0, 0, 200, 200]));
  support.click(app.xid, [70, 60]);
  await support.until(() => kit.x11Clicks(app.xid).length === 2);
  assert.deepEqual(kit.x11Clicks(app.xid)[1], [70, 60]);
  assert.equal(await kit.evaluate(shown.id, 'clicks.length'), 1, 'the hidden view took none');
  shown.player.hide(false);
  await until(() => showsFrame(app.xid, [0, 0, 200, 200], red, blue), () => describeFrame(app.xid, [0, 0, 200, 200]));
  shown.player.close();
  kit.destroyX11Window(app.xid);
});

test('at Xft.dpi 192 frames are in device-independent pixels: the view covers twice as many, the page lays out in the frame\'s', { skip }, async () => {
  kit.setX11Resources('Xft.antialias:\t1\nXft.dpi:\t192\n');
  try {
    const app = kit.x11Window({ width: 600, height: 400, background: blue });
    const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [20, 10, 100, 50] });
    await shown.next('failed');
    assert.deepEqual(await kit.evaluate(shown.id, '[innerWidth, innerHeight]'), [100, 50]);
    await until(() => showsFrame(app.xid, [40, 20, 200, 100], red, blue), () => describeFrame(app.xid, [40, 20, 200, 100]));
    support.click(app.xid, [60, 40]);
    await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
    assert.deepEqual(await kit.evaluate(shown.id, 'clicks[0]'), [10, 10], 'a device pixel 20 in is 10 of the page\'s');
    shown.player.layout([100, 100, 50, 50]);
    await until(() => showsFrame(app.xid, [200, 200, 100, 100], red, blue), () => describeFrame(app.xid, [200, 200, 100, 100]));
    shown.player.close();
    kit.destroyX11Window(app.xid);
  } finally {
    kit.setX11Resources(null);
  }
  // Read when each player is made: one made now is at scale 1 again.
  const app = kit.x11Window({ width: 300, height: 200, background: blue });
  const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [20, 10, 100, 50] });
  await shown.next('failed');
  await until(() => showsFrame(app.xid, [20, 10, 100, 50], red, blue), () => describeFrame(app.xid, [20, 10, 100, 50]));
  shown.player.close();
  kit.destroyX11Window(app.xid);
});

test('two players in one window: the later lies above; each takes its own clicks', { skip }, async () => {
  const app = kit.x11Window({ width: 400, height: 300, background: blue });
  const greenPage = clickPage.replace('rgb(255,0,0)', 'rgb(0,255,0)');
  const first = support.openPlayer({ handle: app.handle, html: clickPage, frame: [0, 0, 200, 200] });
  const second = support.openPlayer({ handle: app.handle, html: greenPage, frame: [100, 100, 200, 150] });
  await first.next('failed');
  await second.next('failed');
  await until(() => showsFrame(app.xid, [100, 100, 200, 150], [0, 255, 0], null), () => describeFrame(app.xid, [100, 100, 200, 150]));
  // Each view draws in its own time: the first may show its page later.
  await until(async () => JSON.stringify(support.readPng(await kit.screenshot(app.xid)).pixel(50, 50)) === JSON.stringify(red),
    () => describeFrame(app.xid, [0, 0, 100, 100]));
  support.click(app.xid, [150, 150]);
  support.click(app.xid, [20, 20]);
  await support.until(async () => (await kit.evaluate(first.id, 'clicks.length')) === 1 && (await kit.evaluate(second.id, 'clicks.length')) === 1, { players: [first, second] });
  second.player.close();
  await until(() => showsFrame(app.xid, [0, 0, 200, 200], red, blue), () => describeFrame(app.xid, [0, 0, 200, 200]));
  first.player.close();
  kit.destroyX11Window(app.xid);
});

test('the application\'s window destroyed under players: they fall silent, close works, others and later players go on', { skip }, async () => {
  const helper = support.helperPids();
  const doomed = kit.x11Window({ width: 400, height: 300, background: blue });
  // Beside the model window's real window, which is made later and lies above.
  const other = kit.x11Window({ width: 300, height: 200, x: 700, y: 0, background: blue });
  const ticking = `${clickPage}<iframe src="about:blank"></iframe><script>setInterval(() => document.body.append(document.createElement('iframe')), 30);</script>`;
  const a = support.openPlayer({ handle: doomed.handle, html: ticking, frame: [0, 0, 200, 200] });
  const b = support.openPlayer({ handle: doomed.handle, html: ticking, frame: [100, 100, 200, 150] });
  const c = support.openPlayer({ handle: other.handle, html: clickPage, frame: [10, 10, 100, 100] });
  const model = support.openPlayer({ html: clickPage, frame: [0, 0, 100, 100] });
  for (const shown of [a, b]) await shown.next('loaded');
  await c.next('failed');
  await model.next('failed');
  kit.destroyX11Window(doomed.xid);
  // Every page the helper still runs answers after what it was told
  // before; the two views went with their window.
  await support.applied(c);
  for (const shown of [a, b]) await support.until(() => kit.evaluate(shown.id, '1').then(() => false, () => true), { players: [shown] });
  for (const shown of [a, b]) {
    const state = kit.webView(shown.id);
    assert.deepEqual([state.contentProcess, state.navigationDelegate, state.uiDelegate], ['terminated', true, true], 'the record says the page is gone; the player is still its delegate');
  }
  const counts = [a.events.length, b.events.length];
  // A whole page load elsewhere goes by: nothing reaches the two.
  const later = support.openPlayer({ handle: other.handle, html: clickPage, frame: [150, 50, 100, 100] });
  await later.next('failed');
  assert.deepEqual([a.events.length, b.events.length], counts, 'silent once their window is gone');
  assert.ok(![...a.events, ...b.events].some((record) => record.event === 'terminated'), 'no "terminated": the page did not end on its own');
  // The methods do nothing harmful, and close works.
  for (const shown of [a, b]) {
    shown.player.layout([0, 0, 50, 50]);
    shown.player.hide(true);
    shown.player.reveal();
    shown.player.suspend(true);
    shown.player.cover('1');
    shown.player.close();
  }
  await support.applied(c);
  assert.deepEqual([a.events.length, b.events.length], counts, 'nothing after close');
  assert.deepEqual(support.helperPids(), helper, 'the same helper serves on');
  await until(() => showsFrame(other.xid, [150, 50, 100, 100], red, blue), () => describeFrame(other.xid, [150, 50, 100, 100]));
  support.click(other.xid, [20, 20]);
  await support.until(async () => (await kit.evaluate(c.id, 'clicks.length')) === 1, { players: [c] });
  assert.equal(await kit.evaluate(model.id, '1 + 1'), 2);
  for (const shown of [c, later, model]) shown.player.close();
  kit.destroyX11Window(other.xid);
});

test('a window destroyed before the helper lays the view in: the player is silent, never anywhere else', { skip }, async () => {
  const rounds = 5;
  for (let i = 0; i < rounds; i++) {
    const app = kit.x11Window({ width: 200, height: 200, background: blue });
    const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [0, 0, 100, 100] });
    // At once, in the same turn: the helper has not read the request yet.
    kit.destroyX11Window(app.xid);
    const model = support.openPlayer({ html: clickPage, frame: [0, 0, 10, 10] });
    await model.next('failed');
    await support.applied(model);
    assert.deepEqual(shown.events, [], 'its page went with the window before it finished');
    shown.player.close();
    model.player.close();
    model.endWindow();
  }
});

test('unmapped, the view goes with its window and comes back with it; reparented (as a window manager frames it), the view stays inside', { skip }, async () => {
  const app = kit.x11Window({ width: 300, height: 200, background: blue });
  const frame = kit.x11Window({ width: 500, height: 400, x: 200, y: 100, background: [0, 0, 0] });
  const shown = support.openPlayer({ handle: app.handle, html: clickPage, frame: [50, 50, 100, 100] });
  await shown.next('failed');
  await until(() => showsFrame(app.xid, [50, 50, 100, 100], red, blue), () => describeFrame(app.xid, [50, 50, 100, 100]));
  support.xdotool('windowunmap', '--sync', app.xid);
  // The server may paint what an unmapping uncovers after the next request
  // is answered, so the screen is watched until it shows the view gone; a
  // view left on the screen keeps it red and fails the wait.
  const middle = async () => JSON.stringify(support.readPng(await kit.screenshot(app.xid)).pixel(100, 100));
  await until(async () => (await middle()) !== JSON.stringify(red), async () => `not shown while its window is unmapped, the middle still ${await middle()}`);
  support.xdotool('windowmap', '--sync', app.xid);
  await until(() => showsFrame(app.xid, [50, 50, 100, 100], red, blue), () => describeFrame(app.xid, [50, 50, 100, 100]));

  support.xdotool('windowreparent', app.xid, frame.xid);
  support.xdotool('windowmove', '--sync', app.xid, 20, 30);
  support.xdotool('windowmap', '--sync', app.xid);
  await until(() => showsFrame(app.xid, [50, 50, 100, 100], red, blue), () => describeFrame(app.xid, [50, 50, 100, 100]));
  kit.moveX11Window(frame.xid, [10, 10, 500, 400]);
  assert.ok(await showsFrame(app.xid, [50, 50, 100, 100], red, blue), 'it moves with the frame');
  // The frame is no window of the application's, and still this
  // process's: a new player is laid into the application's window alone.
  const second = support.openPlayer({ handle: app.handle, html: clickPage.replace('rgb(255,0,0)', 'rgb(0,255,0)'), frame: [200, 100, 50, 50] });
  await second.next('failed');
  await until(() => showsFrame(app.xid, [200, 100, 50, 50], [0, 255, 0], blue), () => describeFrame(app.xid, [200, 100, 50, 50]));
  second.player.close();
  shown.player.close();
  kit.destroyX11Window(app.xid);
  kit.destroyX11Window(frame.xid);
});

test('a click on the view gives it the keys, though the application\'s window had the focus and the pointer moves off', { skip }, async () => {
  const app = kit.x11Window({ width: 400, height: 300, background: blue });
  const keysPage = `${clickPage}<script>window.keys = []; addEventListener('keydown', (e) => keys.push(e.key));</script>`;
  const shown = support.openPlayer({ handle: app.handle, html: keysPage, frame: [0, 0, 200, 200] });
  await shown.next('failed');
  await support.applied(shown);
  // The application's window is the focused one, as an active window is.
  support.xdotool('windowfocus', '--sync', app.xid);
  support.xdotool('mousemove', '--window', app.xid, 300, 250);
  support.xdotool('key', 'a');
  await support.applied(shown);
  assert.deepEqual(await kit.evaluate(shown.id, 'keys'), [], 'no key before the click');
  support.click(app.xid, [50, 50]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
  // Off the view, over the application's own window: the focus stays.
  support.xdotool('mousemove', '--window', app.xid, 300, 250);
  support.xdotool('key', 'b', 'Right');
  assert.deepEqual(await shown.next('command'), { event: 'command', command: 'next', taken: true });
  // A key the record does not map stays the page's; a mapped one is taken.
  assert.deepEqual(await kit.evaluate(shown.id, 'keys'), ['b']);
  shown.player.close();
  kit.destroyX11Window(app.xid);
});

test('the display going away under a player in an application\'s window: "terminated", no crash, and later handles are refused', { skip }, async () => {
  // A display and a process of their own, so that the others keep theirs.
  const { display, server: xvfb } = await support.startDisplay();
  const script = `const kit = require(${JSON.stringify(require.resolve('stageglass/testkit'))});
    kit.setBundleIdentifier('Org.Example.Show');
    const sg = require(${JSON.stringify(require.resolve('stageglass'))});
    const keep = setInterval(() => {}, 1000);
    const app = kit.x11Window({ width: 200, height: 200 });
    const player = sg.create(app.handle, '<!doctype html><iframe src="about:blank"></iframe>', [0, 0, 100, 100], (json) => {
      const { event } = JSON.parse(json);
      console.log(event);
      if (event !== 'terminated') return;
      let refusal = 'made';
      try { sg.create(app.handle, '<p>', [0, 0, 10, 10], () => {}, false, '{}', ''); } catch (error) { refusal = error.message; }
      console.log('again: ' + refusal);
      player.close();
      clearInterval(keep);
    }, false, '{}', '');`;
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  const loaded = new Promise((resolve) => child.stdout.on('data', (chunk) => {
    out += chunk;
    if (out.includes('loaded\n')) resolve();
  }));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  await Promise.race([loaded, ended]);
  xvfb.kill('SIGKILL');
  assert.deepEqual(await ended, { code: 0, signal: null }, err);
  assert.deepEqual(out.trim().split('\n'), ['loaded', 'terminated', 'again: The native window must be open']);
});
