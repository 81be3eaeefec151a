'use strict';
// hideFromAssistiveTechnology over the desktop model's windows.
const test = require('node:test');
const assert = require('node:assert/strict');
const testkit = require('stageglass/testkit');
const { hideFromAssistiveTechnology } = require('stageglass');
const { refusal } = require('./helpers');

// A window whose accessibility children are set, so that clearing them shows.
function exposedWindow() {
  const opened = testkit.openWindow({ width: 640, height: 480 });
  testkit.setWindowAccessibility(opened.host, { element: true, children: [opened.root, opened.host] });
  return opened;
}

function address(buffer) {
  return buffer.readBigUInt64LE(0);
}

test('anything but a Buffer of 4 or at least 8 bytes is refused and changes nothing', async (t) => {
  const { host, handle } = exposedWindow();
  const cases = [
    { label: 'no argument', args: [] },
    { label: 'a 7-byte Buffer', args: [handle.subarray(0, 7)] },
    { label: 'a 3-byte Buffer', args: [handle.subarray(0, 3)] },
    { label: 'a 5-byte Buffer', args: [handle.subarray(0, 5)] },
    { label: 'an empty Buffer', args: [Buffer.alloc(0)] },
    { label: 'a plain array of the handle bytes', args: [[...handle]] },
    { label: 'an ArrayBuffer', args: [handle.buffer.slice(handle.byteOffset, handle.byteOffset + 8)] },
    { label: 'the address as a BigInt', args: [address(handle)] },
    { label: 'a string', args: [handle.toString('latin1')] },
    { label: 'null', args: [null] },
    { label: 'undefined', args: [undefined] },
  ];
  for (const { label, args } of cases) {
    await t.test(label, () => {
      assert.deepEqual(refusal(() => hideFromAssistiveTechnology(...args)), {
        name: 'TypeError', message: 'hideFromAssistiveTechnology takes a window handle', code: undefined,
      });
      assert.deepEqual(testkit.windowAccessibility(host).element, true);
      assert.equal(testkit.windowAccessibility(host).children.length, 2);
    });
  }
});

test('a handle of a view in a window hides that window and no other', async (t) => {
  const cases = [
    { label: 'the 8-byte handle of the host view', handleOf: (w) => w.handle },
    { label: 'a 16-byte handle whose first 8 bytes hold the view', handleOf: (w) => Buffer.concat([w.handle, Buffer.alloc(8, 0xff)]) },
    { label: 'the handle of the root view', handleOf: (w) => testkit.handle(w.root) },
    { label: 'the handle of a view deep inside', handleOf: (w) => testkit.handle(testkit.addView(testkit.addView(w.host, [0, 0, 10, 10]), [1, 1, 2, 2])) },
  ];
  for (const { label, handleOf } of cases) {
    await t.test(label, () => {
      const target = exposedWindow();
      const other = exposedWindow();
      assert.equal(hideFromAssistiveTechnology(handleOf(target)), true);
      assert.deepEqual(testkit.windowAccessibility(target.host), { window: target.window, element: false, children: [] });
      assert.deepEqual(testkit.windowAccessibility(other.host),
        { window: other.window, element: true, children: [other.root, other.host] });
    });
  }
});

test('only the first 8 bytes of the handle are read', () => {
  const live = exposedWindow();
  const stale = testkit.addView(exposedWindow().host, [0, 0, 1, 1]);
  // Made before the view ends, so that nothing allocated afterwards can take
  // over its address.
  const handle = Buffer.concat([testkit.handle(stale), live.handle]);
  testkit.destroyView(stale);
  // The live view's address in bytes 8 to 15 is not looked at.
  assert.equal(hideFromAssistiveTechnology(handle), false);
  assert.equal(testkit.windowAccessibility(live.host).element, true);
});

test('a handle that reaches no window answers false', async (t) => {
  const cases = [
    { label: 'a view taken out of its window', make: () => {
      const w = exposedWindow();
      const view = testkit.addView(w.host, [0, 0, 5, 5]);
      testkit.removeFromSuperview(view);
      return testkit.handle(view);
    } },
    { label: 'a view of a closed window', make: () => {
      const w = exposedWindow();
      const handle = testkit.handle(w.host);
      testkit.closeWindow(w.window);
      return handle;
    } },
    { label: 'a destroyed view (a stale handle)', make: () => {
      const view = testkit.addView(exposedWindow().host, [0, 0, 5, 5]);
      const handle = testkit.handle(view);
      testkit.destroyView(view);
      return handle;
    } },
    { label: 'a forged address', make: () => {
      const forged = Buffer.alloc(8);
      forged.writeBigUInt64LE(address(exposedWindow().handle) + 8n);
      return forged;
    } },
    { label: 'the null address', make: () => Buffer.alloc(8) },
    // What an Electron application's getNativeWindowHandle() gives on X11:
    // the window's id, 4 bytes now, 8 in older versions. Its accessibility
    // lives in the application's own toolkit, out of reach.
    { label: 'an X11 window id in 4 bytes', make: () => Buffer.from(Uint32Array.of(0x2a00007).buffer) },
    { label: 'an X11 window id in 8 bytes', make: () => Buffer.from(BigUint64Array.of(0x2a00007n).buffer) },
  ];
  for (const { label, make } of cases) {
    await t.test(label, () => {
      assert.equal(hideFromAssistiveTechnology(make()), false);
    });
  }
});

test('4 bytes are a window id, never part of a view\'s address: the view\'s window stays exposed', () => {
  const w = exposedWindow();
  for (const part of [w.handle.subarray(0, 4), w.handle.subarray(4, 8)]) {
    assert.equal(hideFromAssistiveTechnology(Buffer.from(part)), false);
  }
  assert.equal(testkit.windowAccessibility(w.host).element, true);
  assert.equal(testkit.windowAccessibility(w.host).children.length, 2);
});

test('a hidden window stays hidden, and hiding it again answers true again', () => {
  const w = exposedWindow();
  assert.equal(hideFromAssistiveTechnology(w.handle), true);
  assert.equal(hideFromAssistiveTechnology(w.handle), true);
  assert.deepEqual(testkit.windowAccessibility(w.host), { window: w.window, element: false, children: [] });
  // Something else exposing it again is not fought; the next call hides it again.
  testkit.setWindowAccessibility(w.host, { element: true, children: [w.host] });
  assert.equal(testkit.windowAccessibility(w.host).element, true);
  assert.equal(hideFromAssistiveTechnology(w.handle), true);
  assert.deepEqual(testkit.windowAccessibility(w.host), { window: w.window, element: false, children: [] });
});
