'use strict';
// menuKeys walks the main menu; followMenus reports menu tracking.
const test = require('node:test');
const assert = require('node:assert/strict');

const kit = require('stageglass/testkit');
const { menuKeys, followMenus } = require('stageglass');
const { runIsolated } = require('./helpers');

const SHIFT = 1 << 17;
const CONTROL = 1 << 18;
const OPTION = 1 << 19;
const COMMAND = 1 << 20;
const CAPS_LOCK = 1 << 16;
const NUMERIC_PAD = 1 << 21;
const HELP = 1 << 22;
const FUNCTION = 1 << 23;

test.afterEach(() => kit.setMainMenu(null));

test('no main menu, or one without key equivalents, gives an empty array', () => {
  kit.setMainMenu(null);
  assert.deepEqual(menuKeys(), []);
  kit.setMainMenu([
    { title: 'App', submenu: [{ title: 'About' }, { title: '' }, { title: 'Services', submenu: [] }] },
    { title: 'Window', submenu: [{ title: 'Zoom', modifiers: COMMAND }] },
  ]);
  assert.deepEqual(menuKeys(), []);
});

test('App > Quit with q and Command gives one record of path, key and modifiers', () => {
  kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: COMMAND }] }]);
  const records = menuKeys();
  assert.deepEqual(records, [{ path: ['App', 'Quit'], key: 'q', modifiers: ['cmd'] }]);
  assert.deepEqual(Object.keys(records[0]), ['path', 'key', 'modifiers']);
  assert.deepEqual(menuKeys('ignored', 1), records, 'arguments are ignored');
});

test('modifiers are named in fixed order and other flags are ignored', () => {
  const masks = [
    { mask: SHIFT | OPTION | CONTROL | COMMAND, names: ['cmd', 'ctrl', 'alt', 'shift'] },
    { mask: SHIFT | COMMAND | CAPS_LOCK | NUMERIC_PAD, names: ['cmd', 'shift'] },
    { mask: OPTION | CONTROL | HELP, names: ['ctrl', 'alt'] },
    { mask: FUNCTION, names: [] },
    { mask: 0, names: [] },
  ];
  kit.setMainMenu([{ title: 'Edit', submenu: masks.map(({ mask }, i) => ({ title: `Item ${i}`, key: 'k', modifiers: mask })) }]);
  assert.deepEqual(menuKeys().map((r) => r.modifiers), masks.map((m) => m.names));
});

test('a submenu item is a way in: its own key equivalent is not reported', () => {
  kit.setMainMenu([
    {
      title: 'File',
      submenu: [
        { title: 'Open Recent', key: 'r', modifiers: COMMAND, submenu: [{ title: 'Clear Menu', key: 'c', modifiers: OPTION }] },
      ],
    },
  ]);
  assert.deepEqual(menuKeys(), [{ path: ['File', 'Open Recent', 'Clear Menu'], key: 'c', modifiers: ['alt'] }]);
});

test('the walk is depth first and paths hold every level', () => {
  kit.setMainMenu([
    {
      title: 'A',
      submenu: [
        { title: 'B', submenu: [{ title: 'C', key: 'x', modifiers: COMMAND }, { title: '—' }, { title: 'D', key: 'y' }] },
        { title: 'E', key: 'e', modifiers: COMMAND },
      ],
    },
    { title: 'F', submenu: [{ title: 'G', key: 'g', modifiers: CONTROL }] },
  ]);
  assert.deepEqual(menuKeys(), [
    { path: ['A', 'B', 'C'], key: 'x', modifiers: ['cmd'] },
    { path: ['A', 'B', 'D'], key: 'y', modifiers: [] },
    { path: ['A', 'E'], key: 'e', modifiers: ['cmd'] },
    { path: ['F', 'G'], key: 'g', modifiers: ['ctrl'] },
  ]);
});

test('key equivalents are reported exactly as the items hold them', () => {
  kit.setMainMenu([
    {
      title: 'App',
      submenu: [
        { title: 'Quit', key: 'Q', modifiers: COMMAND }, // no Shift added for the capital
        { title: 'Left', key: '\uf702', modifiers: FUNCTION | COMMAND }, // a function key's private-use character
        { title: 'Größe ändern', key: 'ß', modifiers: OPTION },
      ],
    },
  ]);
  assert.deepEqual(menuKeys(), [
    { path: ['App', 'Quit'], key: 'Q', modifiers: ['cmd'] },
    { path: ['App', 'Left'], key: '\uf702', modifiers: ['cmd'] },
    { path: ['App', 'Größe ändern'], key: 'ß', modifiers: ['alt'] },
  ]);
});

test('two calls on one menu are equal and a changed menu shows at once', () => {
  kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: COMMAND }] }]);
  const first = menuKeys();
  assert.deepEqual(menuKeys(), first);
  assert.notEqual(menuKeys(), first, 'a fresh array each call');
  kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Hide', key: 'h', modifiers: COMMAND }] }]);
  assert.deepEqual(menuKeys(), [{ path: ['App', 'Hide'], key: 'h', modifiers: ['cmd'] }]);
});

test('the test kit refuses a menu it cannot hold without changing the main menu', () => {
  kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: COMMAND }] }]);
  const cyclic = [{ title: 'Loop' }];
  cyclic[0].submenu = cyclic;
  const sparse = new Array(2 ** 32 - 1); // claims more items than memory holds
  for (const bad of [cyclic, [{ key: 'q' }], [{ title: 'T', modifiers: -1 }], [{ title: 'T', key: 5 }], 'menu', [null], sparse]) {
    assert.throws(() => kit.setMainMenu(bad), TypeError);
  }
  assert.equal(menuKeys().length, 1);
});

// The records a menu definition of the test kit should give, worked out
// here from the definition itself.
function expectedRecords(items, path = []) {
  const names = [[COMMAND, 'cmd'], [CONTROL, 'ctrl'], [OPTION, 'alt'], [SHIFT, 'shift']];
  return items.flatMap((item) => {
    if (item.submenu) return expectedRecords(item.submenu, [...path, item.title]);
    if (!item.key) return [];
    return [{ path: [...path, item.title], key: item.key, modifiers: names.filter(([flag]) => (item.modifiers ?? 0) & flag).map(([, name]) => name) }];
  });
}

// Titles that JSON text must escape, or that are more than one UTF-16 unit.
const awkward = ['quote " here', 'back\\slash', 'line\nbreak\ttab', 'nul \u0000 and \u001f', '\u2028\u2029', 'face \u{1F600}', 'slash / </script>', ''];

test('titles and keys that need escaping, and many items, come back exactly as the items hold them', () => {
  const menu = [
    { title: 'Tricky', submenu: awkward.map((title, i) => ({ title, key: awkward[(i + 1) % awkward.length] || '"', modifiers: COMMAND | (i % 2 ? SHIFT : 0) })) },
    ...Array.from({ length: 10 }, (_, m) => ({
      title: `Menu ${m}`,
      submenu: Array.from({ length: 120 }, (_, i) => ({ title: `Command ${m}.${i}`, key: String.fromCharCode(97 + (i % 26)), modifiers: i % 4 ? COMMAND : OPTION | CONTROL })),
    })),
  ];
  kit.setMainMenu(menu);
  const records = menuKeys();
  assert.equal(records.length, awkward.length + 1200);
  assert.deepEqual(records, expectedRecords(menu));
});

test('menuKeys answers the same when JSON.parse has been replaced, before its first call or after', () => {
  const menu = [{ title: 'App', submenu: awkward.map((title) => ({ title, key: 'k', modifiers: COMMAND })) }];
  for (const when of ['before', 'after']) {
    const { status, stderr, json } = runIsolated(`
      const kit = require('stageglass/testkit');
      const { menuKeys } = require('stageglass');
      kit.setMainMenu(${JSON.stringify(menu)});
      const broken = () => { throw new Error('replaced'); };
      ${when === 'before' ? '' : 'menuKeys();'}
      JSON.parse = broken;
      console.log(JSON.stringify(menuKeys()));
    `);
    assert.equal(status, 0, stderr);
    assert.deepEqual(json, expectedRecords(menu), when);
  }
});

// Tracking: delivery happens on a later turn of the event loop.
// Queued tracking events are handed over when the event loop next polls;
// the check phase after that poll comes later, whatever the load, where a
// timer could fire first after the process was kept off the processor.
function settle() {
  return new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
}

// One menu opened and closed, and the transitions it queued delivered.
async function trackOnce() {
  kit.beginMenuTracking();
  kit.endMenuTracking();
  await settle();
}

function recorder() {
  const calls = [];
  const fn = function (...args) {
    calls.push({ self: this, args });
  };
  fn.calls = calls;
  fn.values = () => calls.map((c) => c.args[0]);
  return fn;
}

test('followMenus refuses anything but one function', () => {
  const f = () => {};
  for (const args of [[], ['f'], [{}], [null], [f, f]]) {
    assert.throws(() => followMenus(...args), (error) => {
      assert.equal(error.constructor, TypeError);
      assert.equal(error.message, 'followMenus takes a function, on the main thread');
      assert.equal(error.code, undefined);
      return true;
    });
  }
});

test('nested tracking gives exactly true then false, with the global object as this', async () => {
  const callback = recorder();
  assert.equal(followMenus(callback), undefined);
  kit.beginMenuTracking(); // the menu bar opens
  kit.beginMenuTracking(); // a submenu inside it
  await settle();
  assert.deepEqual(callback.values(), [true], 'only the outermost begin');
  kit.endMenuTracking();
  await settle();
  assert.deepEqual(callback.values(), [true], 'the end from depth 2 to 1 delivers nothing');
  kit.endMenuTracking();
  await settle();
  assert.deepEqual(callback.values(), [true, false]);
  for (const call of callback.calls) {
    assert.equal(call.self, globalThis);
    assert.equal(call.args.length, 1);
    assert.equal(typeof call.args[0], 'boolean');
  }
});

test('an end at depth 0 is ignored and the next begin still reports', async () => {
  const callback = recorder();
  followMenus(callback);
  kit.endMenuTracking();
  kit.endMenuTracking();
  await settle();
  assert.deepEqual(callback.values(), []);
  await trackOnce();
  assert.deepEqual(callback.values(), [true, false]);
});

test('a second followMenus replaces the first without doubling the observers', async () => {
  const a = recorder();
  const b = recorder();
  followMenus(a);
  followMenus(b);
  await trackOnce();
  assert.deepEqual(a.values(), []);
  assert.deepEqual(b.values(), [true, false], 'each transition once');
});

test('a refused call leaves the earlier callback working', async () => {
  const callback = recorder();
  followMenus(callback);
  assert.throws(() => followMenus('not a function'), TypeError);
  assert.throws(() => followMenus(), TypeError);
  assert.throws(() => followMenus(() => {}, () => {}), TypeError);
  await trackOnce();
  assert.deepEqual(callback.values(), [true, false]);
});

test('a callback replaced while a menu is open hears only that tracking end', async () => {
  const a = recorder();
  const b = recorder();
  followMenus(a);
  kit.beginMenuTracking();
  followMenus(b); // the depth is not reset
  kit.endMenuTracking();
  await settle();
  assert.deepEqual(a.values(), [true], 'what was queued before the replacement still arrives');
  assert.deepEqual(b.values(), [false]);
});

test('a process following menus still exits on its own', () => {
  const started = Date.now();
  const { status, signal, stdout, stderr } = runIsolated(`
    const kit = require('stageglass/testkit');
    const { followMenus } = require('stageglass');
    followMenus((tracking) => console.log('tracking ' + tracking));
    kit.beginMenuTracking();
    setTimeout(() => { kit.endMenuTracking(); console.log('done'); }, 50);
  `, { timeout: 20_000 });
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  assert.match(stdout, /tracking true\n/);
  assert.match(stdout, /done\n/);
  assert.ok(Date.now() - started < 15_000);
});
