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
// `outside` around it: checked at the frame's corners, a pixel in and a
// pixel out, and at its middle.
async function showsFrame(xid, [x, y, w, h], inside, outside) {
  const picture = support.readPng(await kit.screenshot(xid));
  const points = [];
  for (const [px, py] of [[x, y], [x + w - 1, y], [x, y + h - 1], [x + w - 1, y + h - 1], [x + (w >> 1), y + (h >> 1)]]) {
    points.push([px, py, inside]);
  }
  for (const [px, py] of [[x - 1, y], [x, y - 1], [x + w, y + h - 1], [x + w - 1, y + h]]) {
    if (px >= 0 && py >= 0 && px < picture.width && py < picture.height) points.push([px, py, outside]);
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
    error.message += `: ${what()}`;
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
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1);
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
