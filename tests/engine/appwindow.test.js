'use strict';
// An application's own X11 window, made as an Electron main process makes a
// BrowserWindow's: the test kit's calls that make, move, read and destroy it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const support = require('./support');

const skip = support.skipReason();

let kit;

test.before(async () => {
  if (skip) return;
  ({ kit } = await support.loadEngine());
});

// What another client of the display reads of a window.
function xdotool(...args) {
  return spawnSync('xdotool', args.map(String), { env: process.env, encoding: 'utf8' });
}

test('x11Window makes a mapped top-level window of this process, filled with its colour', { skip }, async () => {
  const app = kit.x11Window({ width: 160, height: 90, x: 30, y: 40, background: [200, 30, 90] });
  assert.equal(typeof app.xid, 'number');
  assert.equal(app.handle.length, 4, 'the 4 bytes current Electron gives');
  assert.equal(app.handle.readUInt32LE(0), app.xid, 'the id in machine byte order');
  const picture = support.readPng(await kit.screenshot(app.xid));
  assert.deepEqual([picture.width, picture.height], [160, 90]);
  for (const [x, y] of [[0, 0], [159, 89], [80, 45]]) assert.deepEqual(picture.pixel(x, y), [200, 30, 90]);
  assert.match(xdotool('getwindowgeometry', app.xid).stdout, /Position: 30,40 .*\n.*Geometry: 160x90/);
  assert.equal(xdotool('getwindowpid', app.xid).stdout.trim(), String(process.pid));
  // The search walks every window of the display, and fails when one goes
  // away under it (another test's window, closed meanwhile): that walk is
  // tried again.
  const visible = await support.until(() => {
    const found = xdotool('search', '--onlyvisible', '--name', 'stageglass application window');
    return found.status !== 0 && /BadWindow/.test(found.stderr) ? null : found;
  }, { what: 'a search of the display\'s windows that no window\'s end cut short' });
  assert.ok(visible.stdout.split('\n').includes(String(app.xid)), `mapped: ${JSON.stringify(visible)}`);
  kit.destroyX11Window(app.xid);
});

test('moveX11Window moves and resizes it at once; a screenshot follows', { skip }, async () => {
  const app = kit.x11Window({ width: 100, height: 100, background: [0, 255, 0] });
  const marker = kit.x11Window({ width: 40, height: 40, x: 300, y: 300, background: [0, 0, 255] });
  kit.moveX11Window(app.xid, [280, 280, 120, 60]);
  const picture = support.readPng(await kit.screenshot(app.xid));
  assert.deepEqual([picture.width, picture.height], [120, 60]);
  // What the display shows there: the marker made later lies above it.
  assert.deepEqual(picture.pixel(5, 5), [0, 255, 0]);
  assert.deepEqual(picture.pixel(30, 30), [0, 0, 255]);
  // Partly off the screen: the part outside is black.
  kit.moveX11Window(app.xid, [-20, 0, 60, 30]);
  const edge = support.readPng(await kit.screenshot(app.xid));
  assert.deepEqual(edge.pixel(5, 5), [0, 0, 0]);
  assert.deepEqual(edge.pixel(40, 5), [0, 255, 0]);
  kit.destroyX11Window(app.xid);
  kit.destroyX11Window(marker.xid);
});

test('x11Clicks lists the presses the window itself received, in its own space', { skip }, () => {
  const app = kit.x11Window({ width: 200, height: 200, x: 100, y: 100 });
  const inner = kit.x11Window({ width: 50, height: 50, x: 400, y: 100 });
  assert.deepEqual(kit.x11Clicks(app.xid), []);
  support.click(app.xid, [10, 20]);
  support.click(app.xid, [150, 5], 3);
  support.click(inner.xid, [5, 5]);
  assert.deepEqual(kit.x11Clicks(app.xid), [[10, 20], [150, 5]]);
  assert.deepEqual(kit.x11Clicks(inner.xid), [[5, 5]]);
  kit.destroyX11Window(app.xid);
  kit.destroyX11Window(inner.xid);
});

test('destroyX11Window ends it: the id names no window any more, and the calls refuse it', { skip }, async () => {
  const app = kit.x11Window({ width: 10, height: 10 });
  kit.destroyX11Window(app.xid);
  assert.notEqual(xdotool('getwindowgeometry', app.xid).status, 0, 'the display knows no such window');
  for (const call of ['moveX11Window', 'destroyX11Window', 'x11Clicks', 'screenshot']) {
    assert.throws(() => kit[call](app.xid, [0, 0, 1, 1]), { name: 'TypeError', message: new RegExp(`^${call}: no live window`) });
  }
});

test('x11Geometry reports any window of the display where the server has it; null once it is gone', { skip }, () => {
  const app = kit.x11Window({ width: 160, height: 90, x: 30, y: 40 });
  assert.deepEqual(kit.x11Geometry(app.xid), { frame: [30, 40, 160, 90], viewable: true, children: [] });
  kit.moveX11Window(app.xid, [-10, 5, 20, 30]);
  assert.deepEqual(kit.x11Geometry(app.xid).frame, [-10, 5, 20, 30]);
  // Another client's window: reparented into ours, it is a child there.
  const inner = kit.x11Window({ width: 5, height: 5 });
  xdotool('windowreparent', inner.xid, app.xid);
  xdotool('windowmove', '--sync', inner.xid, 2, 3);
  assert.deepEqual(kit.x11Geometry(app.xid).children, [inner.xid]);
  assert.deepEqual(kit.x11Geometry(inner.xid).frame, [-8, 8, 5, 5], 'in root coordinates');
  xdotool('windowunmap', '--sync', app.xid);
  assert.equal(kit.x11Geometry(inner.xid).viewable, false, 'not viewable inside an unmapped window');
  kit.destroyX11Window(inner.xid);
  kit.destroyX11Window(app.xid);
  assert.equal(kit.x11Geometry(app.xid), null);
});

test('wrong arguments are a TypeError naming the call', { skip }, () => {
  const app = kit.x11Window({ width: 10, height: 10 });
  const cases = [
    ['x11Window', []],
    ['x11Window', [{ width: 10 }]],
    ['x11Window', [{ width: 0, height: 10 }]],
    ['x11Window', [{ width: 10.5, height: 10 }]],
    ['x11Window', [{ width: 10, height: 10, x: '1' }]],
    ['x11Window', [{ width: 10, height: 10, background: [0, 0, 256] }]],
    ['x11Window', [{ width: 10, height: 10, background: [0, 0] }]],
    ['x11Window', [{ width: 10, height: 10, background: 'red' }]],
    ['moveX11Window', [app.xid]],
    ['moveX11Window', [app.xid, [0, 0, 0, 10]]],
    ['moveX11Window', [app.xid, [0.5, 0, 10, 10]]],
    ['moveX11Window', ['1', [0, 0, 10, 10]]],
    ['x11Clicks', [-1]],
    ['x11Clicks', [2 ** 32]],
    ['screenshot', [null]],
    ['x11Geometry', [0]],
    ['x11Geometry', ['1']],
    ['setX11Resources', []],
    ['setX11Resources', [1]],
    ['setX11Resources', ['x'.repeat(2 ** 20 + 1)]],
    // A window of the display that the kit did not make is not the kit's to touch.
    ['destroyX11Window', [app.xid + 1]],
  ];
  for (const [call, args] of cases) {
    assert.throws(() => kit[call](...args), { name: 'TypeError', message: new RegExp(`^${call}: `) }, `${call}(${JSON.stringify(args)})`);
  }
  const getter = { width: 10, get height() { throw new Error('from the getter'); } };
  assert.throws(() => kit.x11Window(getter), { message: 'from the getter' });
  kit.destroyX11Window(app.xid);
});

test('without a display each call says it needs one', { skip }, () => {
  const script = `const kit = require(${JSON.stringify(require.resolve('stageglass/testkit'))});
    const out = [];
    for (const [call, args] of [['x11Window', [{ width: 10, height: 10 }]], ['x11Clicks', [1]], ['screenshot', [1]]]) {
      try { kit[call](...args); out.push('no error'); } catch (error) { out.push(error.constructor.name + ': ' + error.message); }
    }
    console.log(JSON.stringify(out));`;
  const env = { ...process.env, STAGEGLASS_WEB_ENGINE: 'model' };
  delete env.DISPLAY;
  const run = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  for (const line of JSON.parse(run.stdout)) assert.match(line, /^TypeError: \w+: needs a display/);
});
