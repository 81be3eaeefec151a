'use strict';
// create and the player object's methods, against the desktop model.
const test = require('node:test');
const assert = require('node:assert/strict');
const { kit, sg, world, ownURL, page, keys, openPlayer, settle } = require('./player_fixture');
// The wrapping the browser tests run the script in, so both check one text.
const { wrapInputScript } = require('../browser/harness');

const createUsage = "Expected native window handle, HTML, frame, callback, whether it is veiled, the show's keys and the browsers' folder on the main thread";
const invalid = 'Invalid native player arguments';
const notOpen = 'The native window must be open';
const notAPlayer = 'Expected a native player on the main thread';

function refusal(message) {
  return (error) => {
    assert.equal(error.constructor, TypeError);
    assert.equal(error.message, message);
    assert.equal(error.code, undefined);
    return true;
  };
}

function goodArgs(win = kit.openWindow({ width: 800, height: 600 })) {
  return [win.handle, page, [0, 0, 100, 100], () => {}, false, keys, '/Applications'];
}

// Every refused call must leave the model as it was: no web view made.
function assertRefused(args, message) {
  const before = kit.webViews().length;
  assert.throws(() => sg.create(...args), refusal(message));
  assert.equal(kit.webViews().length, before);
}

test('create is read-only and not enumerable on the exports', () => {
  const descriptor = Object.getOwnPropertyDescriptor(sg, 'create');
  assert.equal(typeof descriptor.value, 'function');
  assert.equal(descriptor.value.name, 'create');
  assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [false, false, false]);
  const original = sg.create;
  try { sg.create = () => 'replaced'; } catch { /* strict-mode assignment to a read-only property */ }
  assert.equal(sg.create, original);
  assert.ok(!Object.keys(sg).includes('create'));
});

test('create demands exactly seven arguments', () => {
  const args = goodArgs();
  assertRefused(args.slice(0, 6), createUsage);
  assertRefused([...args, 'eighth'], createUsage);
  assertRefused([], createUsage);
});

test('create refuses each malformed argument with one message, checked before the window', () => {
  const win = kit.openWindow({ width: 800, height: 600 });
  const sixteen = Buffer.alloc(16);
  win.handle.copy(sixteen, 0);
  const throwingElement = [0, 0, 10, 10];
  Object.defineProperty(throwingElement, 2, { get() { throw new Error('getter'); } });
  const cases = [
    ['a 16-byte Buffer holding a live view first', 0, sixteen],
    ['a 7-byte Buffer', 0, win.handle.subarray(0, 7)],
    ['an array of bytes', 0, [...win.handle]],
    ['a string handle', 0, 'handle'],
    ['a proxy of the handle', 0, new Proxy(win.handle, {})],
    ['an HTML proxy', 1, new Proxy({}, {})],
    ['a numeric HTML', 1, 42],
    ['a frame with width 0.5', 2, [0, 0, 0.5, 100]],
    ['a frame with NaN', 2, [0, 0, NaN, 100]],
    ['a frame of three numbers', 2, [0, 0, 100]],
    ['a frame with an infinite x', 2, [-Infinity, 0, 10, 10]],
    ['a frame with a numeric string', 2, ['0', 0, 10, 10]],
    ['a frame with height 0', 2, [0, 0, 10, 0]],
    ['a frame whose element getter throws', 2, throwingElement],
    ['a frame behind a proxy', 2, new Proxy([0, 0, 10, 10], {})],
    ['a frame object', 2, { 0: 0, 1: 0, 2: 10, 3: 10, length: 4 }],
    ['a callback that is not a function', 3, 'callback'],
    ['veiled as a number', 4, 1],
    ['veiled as a string', 4, 'true'],
    ['keys as an object', 5, { plain: {}, primary: {} }],
    ['no browsers folder', 6, undefined],
  ];
  for (const [what, at, value] of cases) {
    const args = goodArgs(win);
    args[at] = value;
    assert.doesNotThrow(() => assertRefused(args, invalid), what);
  }
  // A bad argument wins over a closed window: the arguments come first.
  kit.closeWindow(win.window);
  const args = goodArgs(win);
  args[2] = [0, 0, 0, 0];
  assertRefused(args, invalid);
});

test('create refuses a handle that is not a live view in a window with a superview', () => {
  const stale = kit.openWindow({ width: 100, height: 100 });
  kit.destroyView(stale.host);
  const removed = kit.openWindow({ width: 100, height: 100 });
  kit.removeFromSuperview(removed.host);
  const closed = kit.openWindow({ width: 100, height: 100 });
  kit.closeWindow(closed.window);
  const rootOnly = kit.openWindow({ width: 100, height: 100 });
  const forged = Buffer.from(rootOnly.handle);
  forged.writeBigUInt64LE(forged.readBigUInt64LE(0) + 8n);
  const cases = [
    ['a destroyed view', stale.handle],
    ['a view out of its window', removed.handle],
    ['a view of a closed window', closed.handle],
    ['a window root, which has no superview', kit.handle(rootOnly.root)],
    ['an address next to a live view', forged],
    ['a null address', Buffer.alloc(8)],
    ['an address of all ones', Buffer.alloc(8, 0xff)],
    // An X11 window id, as an Electron application's getNativeWindowHandle()
    // gives it: the model has no X11 windows to lay a view into.
    ['a 4-byte window id', Buffer.from(Uint32Array.of(0x2a00007).buffer)],
    ['an 8-byte window id', Buffer.from(BigUint64Array.of(0x2a00007n).buffer)],
    ['the first 4 bytes of a live view\'s handle', Buffer.from(kit.openWindow({ width: 100, height: 100 }).handle.subarray(0, 4))],
  ];
  for (const [what, handle] of cases) {
    const args = goodArgs();
    args[0] = handle;
    assert.doesNotThrow(() => assertRefused(args, notOpen), what);
  }
});

// The test's bundle identifier and CHROME_DESKTOP (which the environment the
// tests run in may set) come back as they were once the test ends.
function restoreIdentity(t) {
  const published = process.env.CHROME_DESKTOP;
  t.after(() => {
    kit.setBundleIdentifier('Org.Example.Show');
    if (published === undefined) delete process.env.CHROME_DESKTOP;
    else process.env.CHROME_DESKTOP = published;
  });
}

test('create needs a bundle identifier, and loads under its lower-cased form', (t) => {
  restoreIdentity(t);
  delete process.env.CHROME_DESKTOP;
  for (const identifier of [null, '']) {
    kit.setBundleIdentifier(identifier);
    assertRefused(goodArgs(), 'An application bundle identity is required');
  }
  kit.setBundleIdentifier('Org.Example.Show');
  const { player, id } = openPlayer({ html: '<p>\u00e9\u0000</p>' });
  const state = kit.webView(id);
  assert.equal(state.baseURL, ownURL);
  assert.equal(state.html, '<p>\u00e9\u0000</p>');
  assert.equal(state.loading, true);
  player.close();
});

test('without an identifier in the model, an Electron application\'s desktop-file ID is the identity', (t) => {
  restoreIdentity(t);
  const cases = [
    ['Org.Example.Slides.desktop', 'https://org.example.slides/'],
    ['slides-app_2.desktop', 'https://slides-app_2/'],
    ['org.example.Bare', 'https://org.example.bare/'],
    // Never more than a host: anything that could change what the address
    // means is no identity.
    ['evil.example/path.desktop', null],
    ['evil.example:8443.desktop', null],
    ['user@evil.example.desktop', null],
    ['a..b.desktop', null],
    ['.hidden.desktop', null],
    ['.desktop', null],
    ['', null],
    ['caf\u00e9.desktop', null],
  ];
  kit.setBundleIdentifier(null);
  for (const [value, url] of cases) {
    process.env.CHROME_DESKTOP = value;
    if (url === null) {
      assert.doesNotThrow(() => assertRefused(goodArgs(), 'An application bundle identity is required'), value);
      continue;
    }
    const { player, id } = openPlayer({ html: '<p>' });
    assert.equal(kit.webView(id).baseURL, url, value);
    player.close();
  }
  // The model's own identifier comes first.
  process.env.CHROME_DESKTOP = 'org.example.Other.desktop';
  kit.setBundleIdentifier('Org.Example.Show');
  const { player, id } = openPlayer({ html: '<p>' });
  assert.equal(kit.webView(id).baseURL, ownURL);
  player.close();
});

test('huge texts are taken in full', () => {
  const html = `<p>${'\u00e9'.repeat(16 << 20)}</p>`;
  const keysText = `{"plain":{"a":"${'k'.repeat(8 << 20)}"},"primary":{}}`;
  const { player, id } = openPlayer({ html, keysText });
  const state = kit.webView(id);
  assert.equal(state.html.length, html.length);
  assert.ok(state.html === html);
  assert.ok(state.userScripts[0].source === wrapInputScript(keysText));
  player.close();
});

test('the web view gets the player\'s configuration, script and handler, and sits just above the host', () => {
  const win = kit.openWindow({ width: 800, height: 600 });
  const above = kit.addView(win.root, [0, 0, 50, 50]);
  const first = openPlayer({ win });
  const second = openPlayer({ win });
  const state = kit.webView(first.id);
  assert.deepEqual(state.configuration, {
    dataStore: { persistent: false, id: state.configuration.dataStore.id },
    mediaTypesRequiringUserAction: 'none',
    allowsAirPlay: false,
    applicationNameForUserAgent: null,
    tabFocusesLinks: true,
  });
  assert.equal(kit.webView(second.id).configuration.dataStore.id, state.configuration.dataStore.id, 'one store for all players');
  assert.deepEqual(state.userScripts, [{ source: wrapInputScript(keys), injectionTime: 'documentStart', mainFrameOnly: false, world }]);
  assert.deepEqual(state.messageHandlers, [{ world, name: 'presentation' }]);
  // What plays the page's side reads the same names from the test kit.
  assert.deepEqual(kit.playerNames(), { inputWorld: world, messageHandler: 'presentation' });
  assert.equal(state.drawsBackground, false);
  assert.equal(state.navigationDelegate, true);
  assert.equal(state.uiDelegate, true);
  assert.deepEqual(state.evaluated, []);
  // Each player goes directly above the host, so the later one sits under the earlier.
  assert.deepEqual(kit.view(win.root).subviews, [win.host, second.id, first.id, above]);
  assert.equal(kit.view(first.id).kind, 'webview');
  first.player.close();
  second.player.close();
});

test('the frame is taken unrounded, top-left based, in the host view', () => {
  const { player, id } = openPlayer({ frame: [-20.5, 10.25, 1, 1] });
  assert.deepEqual(kit.view(id).frame, [-20.5, 600 - 11.25, 1, 1]);
  player.close();
});

test('layout converts from the host view into its superview, flipped or not', () => {
  // Each host is placed in a container; the expected frame is in the container's space.
  const cases = [
    { what: 'unflipped host filling an unflipped root', host: null, flipped: false, expected: [10, 380, 300, 200] },
    { what: 'flipped host filling an unflipped root', host: null, flipped: true, expected: [10, 380, 300, 200] },
    { what: 'unflipped host inside a flipped view', host: [30, 50, 400, 300], flipped: false, expected: [40, 70, 300, 200] },
    { what: 'flipped host inside a flipped view', host: [30, 50, 400, 300], flipped: true, expected: [40, 70, 300, 200] },
  ];
  for (const { what, host, flipped, expected } of cases) {
    let win = kit.openWindow({ width: 800, height: 600, flipped });
    if (host) {
      const outer = kit.openWindow({ width: 800, height: 600, flipped: true });
      const inner = kit.addView(outer.host, host, { flipped });
      win = { ...outer, host: inner, handle: kit.handle(inner) };
    }
    const { player, id } = openPlayer({ win, frame: [0, 0, 1, 1] });
    player.layout([10, 20, 300, 200]);
    assert.deepEqual(kit.view(id).frame, expected, what);
    assert.equal(kit.view(id).superview, kit.view(win.host).superview, what);
    player.close();
  }
});

test('layout does nothing once the host has left its window or been destroyed', () => {
  for (const leave of [(w) => kit.removeFromSuperview(w.host), (w) => kit.destroyView(w.host), (w) => kit.closeWindow(w.window)]) {
    const { player, id, window } = openPlayer();
    player.layout([1, 2, 30, 40]);
    const before = kit.view(id).frame;
    leave(window);
    assert.equal(player.layout([100, 100, 100, 100]), undefined);
    assert.deepEqual(kit.view(id).frame, before);
    player.close();
  }
});

test('a veiled player lets clicks through to the host until it is revealed', () => {
  const { player, id, window } = openPlayer({ veiled: true, frame: [10, 20, 300, 200] });
  // [20, 390] in the root's bottom-left space lies inside the player's rectangle.
  assert.equal(kit.view(id).alpha, 0);
  assert.equal(kit.hitTest(window.window, [20, 390]), window.host);
  player.reveal();
  assert.equal(kit.view(id).alpha, 1);
  assert.equal(kit.hitTest(window.window, [20, 390]), id);
  assert.equal(kit.hitTest(window.window, [5, 390]), window.host, 'outside the player the host is hit');
  player.reveal();
  assert.equal(kit.view(id).alpha, 1);
  player.close();
  assert.equal(kit.hitTest(window.window, [20, 390]), window.host);
});

test('an unveiled player shows at once and takes the mouse', () => {
  const { player, id, window } = openPlayer({ veiled: false });
  assert.equal(kit.view(id).alpha, 1);
  assert.equal(kit.hitTest(window.window, [20, 390]), id);
  player.reveal();
  assert.equal(kit.view(id).alpha, 1);
  player.close();
});

test('hide and suspend are separate switches', () => {
  const { player, id, window } = openPlayer();
  const state = () => [kit.view(id).hidden, kit.webView(id).mediaSuspended];
  player.hide(true);
  assert.deepEqual(state(), [true, false]);
  assert.equal(kit.hitTest(window.window, [20, 390]), window.host, 'a hidden view is not hit');
  player.suspend(true);
  assert.deepEqual(state(), [true, true]);
  player.hide(false);
  assert.deepEqual(state(), [false, true]);
  player.suspend(false);
  assert.deepEqual(state(), [false, false]);
  player.close();
});

test('cover scripts run in the main frame of the input world', () => {
  const { player, id } = openPlayer();
  player.cover('document.body.dataset.cover = "1"');
  player.cover('');
  assert.deepEqual(kit.webView(id).evaluated, [
    { source: 'document.body.dataset.cover = "1"', frame: 'main', world },
    { source: '', frame: 'main', world },
  ]);
  player.close();
});

test('each method refuses a wrong argument with its own message', () => {
  const { player, id } = openPlayer();
  const cases = [
    ['layout', [], 'Expected [x,y,width,height]'],
    ['layout', ['0,0,1,1'], 'Expected [x,y,width,height]'],
    ['layout', [[0, 0, 0.5, 1]], 'Expected [x,y,width,height]'],
    ['layout', [[0, 0, 1, 1], [0, 0, 1, 1]], 'Expected [x,y,width,height]'],
    ['layout', [Object.defineProperty([0, 0, 1, 1], 0, { get() { throw new Error('getter'); } })], 'Expected [x,y,width,height]'],
    ['suspend', [], 'Expected a suspension boolean'],
    ['suspend', [1], 'Expected a suspension boolean'],
    ['suspend', [true, true], 'Expected a suspension boolean'],
    ['hide', ['yes'], 'Expected a hidden boolean'],
    ['hide', [new Boolean(true)], 'Expected a hidden boolean'],
    ['cover', [1], "Expected the cover's script"],
    ['cover', [], "Expected the cover's script"],
  ];
  const frame = kit.view(id).frame;
  for (const [at, [method, args, message]] of cases.entries()) {
    assert.throws(() => player[method](...args), refusal(message), `case ${at}: ${method}`);
  }
  assert.deepEqual(kit.view(id).frame, frame);
  assert.equal(kit.view(id).hidden, false);
  assert.equal(kit.webView(id).mediaSuspended, false);
  assert.deepEqual(kit.webView(id).evaluated, []);
  // close and reveal ignore extra arguments.
  assert.equal(player.reveal('extra'), undefined);
  assert.equal(player.close('extra'), undefined);
});

test('closing twice is harmless and every method does nothing afterwards, still checking its argument', () => {
  const { player, id, window } = openPlayer();
  assert.equal(player.close(), undefined);
  assert.equal(kit.view(window.host).subviews.length, 0);
  assert.deepEqual(kit.view(window.root).subviews, [window.host], 'the web view left the window');
  assert.ok(!kit.webViews().includes(id), 'and, released, it is gone');
  assert.equal(player.close(), undefined);
  for (const [method, args] of [['layout', [[0, 0, 5, 5]]], ['hide', [true]], ['suspend', [true]], ['reveal', []], ['cover', ['x']]]) {
    assert.equal(player[method](...args), undefined, method);
  }
  assert.throws(() => player.layout('x'), refusal('Expected [x,y,width,height]'));
  assert.throws(() => player.hide(0), refusal('Expected a hidden boolean'));
});

test('the methods live on the object itself, read-only and not enumerable', () => {
  const { player } = openPlayer();
  assert.equal(Object.getPrototypeOf(player), Object.prototype);
  assert.deepEqual(Object.keys(player), []);
  assert.deepEqual(Object.getOwnPropertyNames(player), ['close', 'layout', 'suspend', 'hide', 'reveal', 'cover']);
  for (const name of Object.getOwnPropertyNames(player)) {
    const d = Object.getOwnPropertyDescriptor(player, name);
    assert.deepEqual([typeof d.value, d.value.name, d.writable, d.enumerable, d.configurable], ['function', name, false, false, false]);
  }
  player.close();
});

test('a method called on anything but a player object is refused', () => {
  const a = openPlayer();
  const b = openPlayer();
  const lookalike = { ...Object.fromEntries(Object.getOwnPropertyNames(a.player).map((n) => [n, a.player[n]])) };
  for (const self of [undefined, null, {}, lookalike, 42, 'player', a.player.close, new Proxy(a.player, {})]) {
    assert.throws(() => a.player.close.call(self), refusal(notAPlayer));
    // The receiver is checked before the argument.
    assert.throws(() => a.player.layout.call(self, 'x'), refusal(notAPlayer));
  }
  assert.ok(kit.webViews().includes(a.id));
  // A method borrowed from one player acts on the player it is called on.
  a.player.close.call(b.player);
  assert.ok(!kit.webViews().includes(b.id));
  assert.ok(kit.webViews().includes(a.id));
  a.player.close();
});

test('a collected player object is closed', async (t) => {
  if (typeof global.gc !== 'function') return t.skip('needs node --expose-gc');
  const win = kit.openWindow({ width: 800, height: 600 });
  const id = (() => openPlayer({ win }).id)();
  assert.ok(kit.webViews().includes(id));
  for (let i = 0; i < 20 && kit.webViews().includes(id); i++) {
    global.gc();
    await settle();
  }
  assert.ok(!kit.webViews().includes(id), 'the collected player closed and released its web view');
  assert.deepEqual(kit.view(win.root).subviews, [win.host]);
});
