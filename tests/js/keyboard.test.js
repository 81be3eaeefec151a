'use strict';
// keysTyping: the argument check, the choice of input source, and results on
// real xkeyboard-config layouts and on table layouts.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const kit = require('stageglass/testkit');
const { keysTyping } = require('stageglass');
const { runIsolated } = require('./helpers');

// This process decides its own keyboard: no inherited XKB names, and a
// configuration file of its own instead of the machine's.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'keyboard-test-'));
const configuration = path.join(folder, 'keyboard');
for (const name of ['XKB_DEFAULT_LAYOUT', 'XKB_DEFAULT_VARIANT', 'XKB_DEFAULT_MODEL']) delete process.env[name];
kit.setKeyboardConfiguration(configuration);
test.after(() => {
  kit.setKeyboardConfiguration(null);
  fs.rmSync(folder, { recursive: true, force: true });
});

// The result and how many key translations the call made.
function typing(...args) {
  const before = kit.keyTranslations();
  const result = keysTyping(...args);
  return { result, translations: kit.keyTranslations() - before };
}

// A table layout from { 'key,state': text }; every other translation types nothing.
function installTable(id, entries) {
  kit.installLayout(id, (key, state) => entries[`${key},${state}`] ?? '');
}

// Makes a table layout current for one test; the system's layout is current again after it.
function makeCurrent(t, id) {
  kit.setCurrentLayout(id);
  t.after(() => kit.setCurrentLayout(null));
}

test('anything but one UTF-16 unit is refused with the type error', () => {
  const refused = [[], [''], ['ab'], ['abc'], ['\u{1F600}'], [1], [null], [undefined], [{}], [['a']]];
  for (const args of refused) {
    assert.throws(() => keysTyping(...args), (error) => {
      assert.equal(error.constructor, TypeError, `for ${JSON.stringify(args)}`);
      assert.equal(error.message, 'keysTyping takes one character');
      assert.equal(error.code, undefined);
      return true;
    });
  }
});

test('a lone surrogate passes the check and is matched like any unit', () => {
  installTable('lone-surrogate', { '0,0': '\ud800', '0,1': '\ud800' });
  assert.deepEqual(keysTyping('\ud800', 'lone-surrogate'), { key: '\ud800', shift: false });
  assert.equal(keysTyping('\udc00', 'lone-surrogate'), null);
});

test('a second argument that is not a string is ignored: the current layout answers', (t) => {
  installTable('cyrillic-a', { '0,0': 'ж', '0,1': 'ж' });
  makeCurrent(t, 'cyrillic-a');
  const expected = { key: 'ж', shift: false };
  assert.deepEqual(keysTyping('ж'), expected);
  for (const second of [undefined, null, 7, {}, ['us'], true]) {
    assert.deepEqual(keysTyping('ж', second), expected, `second argument ${String(second)}`);
  }
  assert.deepEqual(keysTyping('ж', null, 'us'), expected, 'a third argument is ignored');
  // A string names a source, and the current layout is not asked.
  assert.equal(keysTyping('ж', 'us'), null);
});

test('an identifier of no installed source gives null, never the current layout', (t) => {
  installTable('types-everything-a', { '0,0': 'a', '0,1': 'a' });
  makeCurrent(t, 'types-everything-a');
  for (const id of ['no-such-layout', 'us+', 'us+no-such-variant', '', '+dvorak', 'US', '../../../../etc/passwd', 'us+../../de']) {
    assert.equal(keysTyping('a', id), null, `identifier ${JSON.stringify(id)}`);
  }
});

test('an identifier ends at its first NUL character', () => {
  // "us\0fr" names us: a is found, and é, which us has not, is not.
  assert.deepEqual(keysTyping('a', 'us\0fr'), { key: 'a', shift: false });
  assert.equal(keysTyping('é', 'us\0fr'), null);
});

// Each expectation follows from the layout's symbols in xkeyboard-config.
// Key codes name US places: code 0 is AC01 (A), 1 AC02 (S), 6 AB01 (Z),
// 16 AD06 (Y), 18 AE01 (1), 19 AE02 (2), 20 AE03 (3), 27 AE11 (-), 31 AD09 (O),
// 39 AC11 ('), 50 TLDE (`). Command is Super, which no level of these
// layouts consults, so a key types under Command what it types without it.
// The scan counts 51 translations a pass up to its match, then 2 more.
const realLayouts = [
  // us AC01 is { a, A }: code 0 types a at once; Command keeps it a.
  { id: 'us', ch: 'a', expected: { key: 'a', shift: false }, translations: 1 + 2 },
  // us AE02 is { 2, at }: @ needs Shift on code 19; Command and Shift keep @,
  // and Command alone gives 2, a digit: the shifted digit.
  { id: 'us', ch: '@', expected: { key: '2', shift: true, typed: true }, translations: 51 + 20 + 2 },
  // us AE01 is { 1, exclam }: 1 is code 18 without modifiers.
  { id: 'us', ch: '1', expected: { key: '1', shift: false }, translations: 19 + 2 },
  // us AE03 is { 3, numbersign }: # is Shift on code 20, named as itself.
  { id: 'us', ch: '#', expected: { key: '#', shift: false } },
  // us AC11 is { apostrophe, quotedbl }: Command alone gives ', no digit.
  { id: 'us', ch: '"', expected: { key: '"', shift: false } },
  // No key of us types é without AltGr.
  { id: 'us', ch: 'é', expected: null, translations: 2 * 51 },
  // us places z on AB01 (code 6) and y on AD06 (code 16).
  { id: 'us', ch: 'z', expected: { key: 'z', shift: false }, translations: 7 + 2 },
  { id: 'us', ch: 'y', expected: { key: 'y', shift: false }, translations: 17 + 2 },
  // fr AE01 is { ampersand, 1 }: its digits need Shift, so 1 is found only in
  // the Shift pass, and Command alone gives &, no digit.
  { id: 'fr', ch: '1', expected: { key: '1', shift: false }, translations: 51 + 19 + 2 },
  { id: 'fr', ch: '&', expected: { key: '&', shift: false }, translations: 19 + 2 },
  // fr AE02 is { eacute, 2 }.
  { id: 'fr', ch: 'é', expected: { key: 'é', shift: false }, translations: 20 + 2 },
  // de swaps them: AD06 (code 16) is { z, Z } and AB01 (code 6) { y, Y }.
  { id: 'de', ch: 'z', expected: { key: 'z', shift: false }, translations: 17 + 2 },
  { id: 'de', ch: 'y', expected: { key: 'y', shift: false }, translations: 7 + 2 },
  // de AE02 is { 2, quotedbl }: " is Shift on code 19, over the digit 2.
  { id: 'de', ch: '"', expected: { key: '2', shift: true, typed: true } },
  // de TLDE is { dead_circumflex, degree }: the dead key gives ^ itself.
  { id: 'de', ch: '^', expected: { key: '^', shift: false }, translations: 51 + 2 },
  // de AE11 types ß without modifiers.
  { id: 'de', ch: 'ß', expected: { key: 'ß', shift: false }, translations: 28 + 2 },
  // us(dvorak) AC02 is { o, O }: o on code 1, where us has s.
  { id: 'us+dvorak', ch: 'o', expected: { key: 'o', shift: false }, translations: 2 + 2 },
  { id: 'us', ch: 'o', expected: { key: 'o', shift: false }, translations: 32 + 2 },
  // us(dvorak) AE11 is { bracketleft, braceleft }.
  { id: 'us+dvorak', ch: '[', expected: { key: '[', shift: false }, translations: 28 + 2 },
];

test('real layouts give the results their symbols imply', async (t) => {
  for (const { id, ch, expected, translations } of realLayouts) {
    await t.test(`${id}: ${ch}`, () => {
      const got = typing(ch, id);
      assert.deepEqual(got.result, expected);
      if (translations !== undefined) assert.equal(got.translations, translations, 'the key that was examined');
    });
  }
});

test('the current layout is the XKB environment, then the configuration file, then us', (t) => {
  t.after(() => {
    delete process.env.XKB_DEFAULT_LAYOUT;
    delete process.env.XKB_DEFAULT_VARIANT;
    fs.rmSync(configuration, { force: true });
  });
  // No variable and no file: us, which types a but not é or ß.
  assert.deepEqual(keysTyping('a'), { key: 'a', shift: false });
  assert.equal(keysTyping('é'), null);

  fs.writeFileSync(configuration, '# system keyboard\nXKBMODEL="pc105"\nXKBLAYOUT="fr,us"\nXKBVARIANT=""\n');
  assert.deepEqual(keysTyping('é'), { key: 'é', shift: false }, 'fr from the file, asked afresh');

  process.env.XKB_DEFAULT_LAYOUT = 'de';
  assert.equal(keysTyping('é'), null, 'the environment comes before the file');
  assert.deepEqual(keysTyping('ß'), { key: 'ß', shift: false });

  process.env.XKB_DEFAULT_LAYOUT = 'us';
  process.env.XKB_DEFAULT_VARIANT = 'dvorak';
  assert.equal(typing('o').translations, 2 + 2, 'dvorak types o on code 1');
});

// Only a regular file of at most 64 KiB is a configuration; anything else at
// that path answers as no file (us), at once: a FIFO with no writer would
// otherwise hold the call forever, so each case runs in a child of its own.
test('a configuration path that is not a small regular file is no configuration', () => {
  const fr = 'XKBMODEL="pc105"\nXKBLAYOUT="fr"\n';
  const place = {
    'a regular file': (at) => fs.writeFileSync(at, fr),
    'a FIFO with no writer': (at) => execFileSync('mkfifo', [at]),
    'a folder': (at) => fs.mkdirSync(at),
    'a file over 64 KiB': (at) => fs.writeFileSync(at, fr + '#'.repeat(64 * 1024) + '\n'),
  };
  const expected = { 'a regular file': { key: 'é', shift: false } };
  for (const [name, make] of Object.entries(place)) {
    const at = path.join(folder, name.replace(/ /g, '-'));
    make(at);
    const { status, stderr, json } = runIsolated(`
      for (const name of ['XKB_DEFAULT_LAYOUT', 'XKB_DEFAULT_VARIANT', 'XKB_DEFAULT_MODEL']) delete process.env[name];
      require('stageglass/testkit').setKeyboardConfiguration(${JSON.stringify(at)});
      console.log(JSON.stringify({ typed: require('stageglass').keysTyping('é') }));
    `);
    assert.equal(status, 0, `${name}: ${stderr}`);
    assert.deepEqual(json, { typed: expected[name] ?? null }, name);
  }
});

test('the keyboard type is the XKB model', (t) => {
  t.after(() => delete process.env.XKB_DEFAULT_MODEL);
  // gb TLDE is { grave, notsign }, so § is typed by no key on a PC keyboard;
  // the macintosh model puts section on that key.
  process.env.XKB_DEFAULT_MODEL = 'pc105';
  assert.equal(keysTyping('§', 'gb'), null);
  process.env.XKB_DEFAULT_MODEL = 'macintosh';
  assert.deepEqual(keysTyping('§', 'gb'), { key: '§', shift: false });
});

test('a table layout names the shifted digit and the shifted key', () => {
  installTable('mac-like', {
    '18,2': '!', '18,3': '!', '18,1': '1', // Shift 1: the digit under Command
    '24,2': '+', '24,3': '=', '24,1': '=', // Shift =: Command drops the Shift
    '20,2': '#', '20,1': '3', '20,3': '3', // the 3 key: named as typed
    '7,0': 'x', '7,1': 'y', '40,3': 'x', // Command changes x, but Command and Shift on 40 type it
  });
  assert.deepEqual(keysTyping('!', 'mac-like'), { key: '1', shift: true, typed: true });
  assert.deepEqual(keysTyping('+', 'mac-like'), { key: '=', shift: true });
  assert.deepEqual(keysTyping('#', 'mac-like'), { key: '#', shift: false });
  assert.deepEqual(keysTyping('x', 'mac-like'), { key: 'x', shift: false });
  assert.deepEqual(Object.keys(keysTyping('!', 'mac-like')), ['key', 'shift', 'typed'], 'properties in order');
});

test('a table layout names a failed translation, and a current one follows its reinstallation', (t) => {
  kit.installLayout('failing', (key, state) => (key === 0 ? null : key === 3 && state < 2 ? 'f' : ''));
  assert.deepEqual(keysTyping('f', 'failing'), { key: 'f', shift: false });
  makeCurrent(t, 'failing');
  installTable('failing', { '5,0': 'g', '5,1': 'g' });
  assert.equal(keysTyping('f'), null);
  assert.deepEqual(keysTyping('g'), { key: 'g', shift: false });
});

test('no call makes more than 206 translations', () => {
  installTable('worst-case', { '50,2': 'w' });
  assert.equal(typing('w', 'worst-case').translations, 206);
  for (const ch of ['a', 'Q', '~', '\r', ' ', '€', 'ж']) {
    for (const id of ['us', 'fr', 'de', 'us+dvorak']) assert.ok(typing(ch, id).translations <= 206);
  }
});

test('the test kit refuses a translation it cannot hold, installing nothing', () => {
  assert.throws(() => kit.installLayout('too-long', () => 'abcde'), { name: 'TypeError', message: /more than 4 UTF-16 units/ });
  assert.throws(() => kit.installLayout('not-text', () => 3), { name: 'TypeError', message: /string or null/ });
  assert.throws(() => kit.installLayout('throws', () => { throw new RangeError('from translate'); }), RangeError);
  for (const id of ['too-long', 'not-text', 'throws']) assert.equal(keysTyping('a', id), null);
  assert.throws(() => kit.setCurrentLayout('too-long'), TypeError);
});
