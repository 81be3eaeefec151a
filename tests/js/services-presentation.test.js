'use strict';
// presentationOptions over the desktop model's application: the options are
// held for the whole process, so every test starts from the default.
const test = require('node:test');
const assert = require('node:assert/strict');
const { presentationOptions } = require('stageglass');
const { refusal } = require('./helpers');

// AppKit's NSApplicationPresentationOptions bits.
const autoHideDock = 1 << 0;
const hideDock = 1 << 1;
const autoHideMenuBar = 1 << 2;
const hideMenuBar = 1 << 3;
const disableAppleMenu = 1 << 4;
const disableProcessSwitching = 1 << 5;
const disableForceQuit = 1 << 6;
const disableSessionTermination = 1 << 7;
const disableHideApplication = 1 << 8;
const disableMenuBarTransparency = 1 << 9;
const fullScreen = 1 << 10;
const autoHideToolbar = 1 << 11;
const disableCursorLocationAssistance = 1 << 12;

const dockAway = 'requires NSApplicationPresentationHideDock or NSApplicationPresentationAutoHideDock';

test.beforeEach(() => presentationOptions(0));

test('reading the options changes nothing, and 0 restores the default', () => {
  assert.equal(presentationOptions(), 0, 'the default holds no option');
  assert.equal(presentationOptions(hideDock | hideMenuBar), hideDock | hideMenuBar);
  assert.equal(presentationOptions(), hideDock | hideMenuBar);
  assert.equal(presentationOptions(), hideDock | hideMenuBar);
  assert.equal(presentationOptions(0), 0);
  assert.equal(presentationOptions(), 0);
});

test('further arguments are ignored', () => {
  assert.equal(presentationOptions(hideDock, 'more', {}), hideDock);
});

test('anything but a number is refused with the type error and sets nothing', async (t) => {
  const cases = [
    { label: 'a numeric string', args: ['2'] },
    { label: 'an explicit undefined', args: [undefined] },
    { label: 'null', args: [null] },
    { label: 'a boolean', args: [true] },
    { label: 'a BigInt', args: [2n] },
    { label: 'a boxed number', args: [Object(2)] },
    { label: 'an array of a number', args: [[2]] },
  ];
  for (const { label, args } of cases) {
    await t.test(label, () => {
      presentationOptions(autoHideDock);
      assert.deepEqual(refusal(() => presentationOptions(...args)), {
        name: 'TypeError', message: 'presentationOptions takes a number', code: undefined,
      });
      assert.equal(presentationOptions(), autoHideDock, 'nothing was set');
    });
  }
});

test('combinations AppKit refuses throw an Error whose message names the rule, and change nothing', async (t) => {
  const cases = [
    { label: 'hiding and auto-hiding the Dock', options: hideDock | autoHideDock,
      reason: 'NSApplicationPresentationAutoHideDock and NSApplicationPresentationHideDock are mutually exclusive' },
    { label: 'hiding and auto-hiding the menu bar', options: hideDock | hideMenuBar | autoHideMenuBar,
      reason: 'NSApplicationPresentationAutoHideMenuBar and NSApplicationPresentationHideMenuBar are mutually exclusive' },
    { label: 'hiding the menu bar without hiding the Dock', options: hideMenuBar,
      reason: 'NSApplicationPresentationHideMenuBar requires NSApplicationPresentationHideDock' },
    { label: 'hiding the menu bar with an auto-hidden Dock', options: autoHideDock | hideMenuBar,
      reason: 'NSApplicationPresentationHideMenuBar requires NSApplicationPresentationHideDock' },
    { label: 'auto-hiding the menu bar with the Dock shown', options: autoHideMenuBar,
      reason: `NSApplicationPresentationAutoHideMenuBar ${dockAway}` },
    { label: 'no process switching with the Dock shown', options: disableProcessSwitching,
      reason: `NSApplicationPresentationDisableProcessSwitching ${dockAway}` },
    { label: 'no force quit with the Dock shown', options: disableForceQuit,
      reason: `NSApplicationPresentationDisableForceQuit ${dockAway}` },
    { label: 'no session termination with the Dock shown', options: disableSessionTermination,
      reason: `NSApplicationPresentationDisableSessionTermination ${dockAway}` },
    { label: 'no menu bar transparency with the Dock shown', options: disableMenuBarTransparency,
      reason: `NSApplicationPresentationDisableMenuBarTransparency ${dockAway}` },
    { label: 'auto-hiding the toolbar outside full screen', options: autoHideDock | autoHideMenuBar | autoHideToolbar,
      reason: 'NSApplicationPresentationAutoHideToolbar requires NSApplicationPresentationFullScreen and NSApplicationPresentationAutoHideMenuBar' },
    { label: 'auto-hiding the toolbar in full screen with the menu bar shown', options: fullScreen | autoHideToolbar,
      reason: 'NSApplicationPresentationAutoHideToolbar requires NSApplicationPresentationFullScreen and NSApplicationPresentationAutoHideMenuBar' },
    { label: 'every bit, the first broken rule reported', options: -1,
      reason: 'NSApplicationPresentationAutoHideDock and NSApplicationPresentationHideDock are mutually exclusive' },
  ];
  for (const { label, options, reason } of cases) {
    await t.test(label, () => {
      presentationOptions(hideDock);
      assert.deepEqual(refusal(() => presentationOptions(options)), { name: 'Error', message: reason, code: undefined });
      assert.equal(presentationOptions(), hideDock, 'the options AppKit held before are kept');
    });
  }
});

test('combinations AppKit takes are held exactly as given', async (t) => {
  const cases = [
    { label: 'a hidden Dock', options: hideDock },
    { label: 'an auto-hidden Dock', options: autoHideDock },
    { label: 'hidden menu bar and Dock', options: hideDock | hideMenuBar },
    { label: 'auto-hidden menu bar over a hidden Dock', options: hideDock | autoHideMenuBar },
    { label: 'auto-hidden menu bar and Dock', options: autoHideDock | autoHideMenuBar },
    { label: 'a kiosk', options: hideDock | hideMenuBar | disableProcessSwitching | disableForceQuit |
        disableSessionTermination | disableHideApplication | disableAppleMenu | disableMenuBarTransparency },
    { label: 'switches that need no hidden Dock', options: disableAppleMenu | disableHideApplication | disableCursorLocationAssistance },
    { label: 'an auto-hidden toolbar in full screen', options: fullScreen | autoHideDock | autoHideMenuBar | autoHideToolbar },
    { label: 'full screen alone', options: fullScreen },
    { label: 'bits AppKit has no rule for', options: (1 << 20) | (2 ** 31) },
  ];
  for (const { label, options } of cases) {
    await t.test(label, () => {
      const held = options >>> 0;
      assert.equal(presentationOptions(options), held);
      assert.equal(presentationOptions(), held);
    });
  }
});

test('numbers are converted as the host converts them to unsigned 32 bits', async (t) => {
  const cases = [
    { label: 'a fraction is dropped', value: 2.9, held: hideDock },
    { label: 'a negative fraction gives 0', value: -0.5, held: 0 },
    { label: 'above 32 bits keeps the low bits', value: 2 ** 32 + autoHideDock, held: autoHideDock },
    { label: 'exactly 2 to the 32 gives 0', value: 2 ** 32, held: 0 },
    { label: 'beyond safe integers keeps the low bits', value: 2 ** 53 + hideDock, held: hideDock },
    { label: 'a negative number wraps around', value: -(2 ** 32) + hideDock, held: hideDock },
    { label: 'the sign bit stays unsigned', value: -(2 ** 31), held: 2 ** 31 },
    { label: 'NaN gives 0', value: NaN, held: 0 },
    { label: 'Infinity gives 0', value: Infinity, held: 0 },
    { label: '-Infinity gives 0', value: -Infinity, held: 0 },
  ];
  for (const { label, value, held } of cases) {
    await t.test(label, () => {
      presentationOptions(autoHideDock | autoHideMenuBar); // unlike every result below
      assert.equal(presentationOptions(value), held);
      assert.equal(presentationOptions(), held);
    });
  }
});
