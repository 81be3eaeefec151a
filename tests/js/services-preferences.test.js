'use strict';
// forcedPreferences over administrator-managed JSON files in a test folder:
// <folder>/<identifier>/<name>.json, counted only when root owns them and
// only root can write them. The ownership cases need root (to chown).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const testkit = require('stageglass/testkit');
const { forcedPreferences } = require('stageglass');
const { descriptorCount } = require('./load-helpers');

const asRoot = process.getuid?.() === 0;
const needsRoot = 'needs root: only files that root owns force anything, and the cases chown files to another user';
const nobody = 65534;

// A fresh managed folder per test; everything written in it is root's and
// writable by root only unless a case says otherwise.
function managedFolder(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-prefs-'));
  const folder = path.join(base, 'managed');
  fs.mkdirSync(folder, { mode: 0o755 });
  testkit.setManagedPreferencesFolder(folder);
  t.after(() => {
    testkit.setManagedPreferencesFolder(null);
    fs.rmSync(base, { recursive: true, force: true });
  });
  return { base, folder };
}

// Writes one JSON file (an object is serialised, a string written as it is).
function writeFile(file, content, { mode = 0o644, owner = 0 } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o755 });
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  fs.chmodSync(file, mode);
  fs.chownSync(file, owner, 0);
}

// Moves `place` to `elsewhere` and leaves a symbolic link to it behind.
function linkInPlace(place, elsewhere) {
  fs.renameSync(place, elsewhere);
  fs.symlinkSync(elsewhere, place);
}

function writeDomain(folder, identifier, files) {
  for (const [name, content] of Object.entries(files)) writeFile(path.join(folder, identifier, name), content);
}

test('calls it cannot serve answer null, without throwing', async (t) => {
  const { folder } = managedFolder(t);
  if (asRoot) writeDomain(folder, 'app', { 'a.json': { A: 1 } });
  const cases = [
    { label: 'no arguments', args: [] },
    { label: 'an identifier alone', args: ['app'] },
    { label: 'a number as identifier', args: [7, ['A']] },
    { label: 'null as identifier', args: [null, ['A']] },
    { label: 'a string instead of the list', args: ['app', 'A'] },
    { label: 'an array-like object instead of the list', args: ['app', { length: 1, 0: 'A' }] },
    { label: 'undefined as the list', args: ['app', undefined] },
  ];
  for (const { label, args } of cases) {
    await t.test(label, () => {
      assert.equal(forcedPreferences(...args), null);
    });
  }
});

test('an identifier with an empty list gives an empty object', (t) => {
  managedFolder(t);
  const result = forcedPreferences('app', []);
  assert.deepEqual(result, {});
  assert.equal(Object.getPrototypeOf(result), Object.prototype, 'a plain object');
});

test('only forced keys of convertible values are given, each under the requested key', async (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', {
    'forced.json': {
      A: 42, B: [1, 2], yes: true, no: false, half: 1.5, negative: -3, huge: 1e300,
      text: 'Grüße 😀', empty: '', nothing: null, list: [], dictionary: { x: 1 },
    },
  });
  const cases = [
    { label: 'A forced to an integer, 7 skipped, B forced to an array left out', keys: ['A', 7, 'B'], expected: { A: 42 } },
    { label: 'booleans stay booleans', keys: ['yes', 'no'], expected: { yes: true, no: false } },
    { label: 'numbers are numbers', keys: ['half', 'negative', 'huge'], expected: { half: 1.5, negative: -3, huge: 1e300 } },
    { label: 'strings are strings, every character kept', keys: ['text', 'empty'], expected: { text: 'Grüße 😀', empty: '' } },
    { label: 'null, arrays and objects are left out', keys: ['nothing', 'list', 'dictionary'], expected: {} },
    { label: 'a key nobody forces is absent', keys: ['unknown', 'a'], expected: {} },
    { label: 'a key listed twice ends as one property', keys: ['A', 'A'], expected: { A: 42 } },
    { label: 'elements that are not strings are skipped', keys: [null, undefined, 42, {}, ['A'], Symbol('A'), 'yes'], expected: { yes: true } },
    { label: 'holes in the list are skipped', keys: [, 'A', , ], expected: { A: 42 } }, // eslint-disable-line no-sparse-arrays
  ];
  for (const { label, keys, expected } of cases) {
    await t.test(label, () => {
      const result = forcedPreferences('app', keys);
      assert.deepEqual(result, expected);
      assert.deepEqual(Object.keys(result), Object.keys(expected));
    });
  }
});

test('an element that throws while it is read is skipped, and the call does not throw', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', { 'a.json': { A: 1, B: 2 } });
  const keys = ['A', 'placeholder', 'B'];
  Object.defineProperty(keys, 1, { get() { throw new Error('unreadable element'); } });
  assert.deepEqual(forcedPreferences('app', keys), { A: 1, B: 2 });
});

test('a key with an embedded NUL is matched exactly and kept in the result', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', { 'a.json': '{"a\\u0000b": "with NUL", "a": "cut short", "é": 1, "😀": 2}' });
  assert.deepEqual(forcedPreferences('app', ['a\0b']), { 'a\0b': 'with NUL' });
  assert.deepEqual(forcedPreferences('app', ['a']), { a: 'cut short' });
  assert.deepEqual(forcedPreferences('app', ['a\0']), {});
  assert.deepEqual(forcedPreferences('app', ['e\u0301']), {}, 'no Unicode normalisation');
  assert.deepEqual(forcedPreferences('app', ['é', '😀']), { 'é': 1, '😀': 2 });
});

test('files are read in name order on every call, and a later file wins', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', {
    '20-site.json': { A: 'site', B: 'site' },
    '10-base.json': { A: 'base', B: 'base', C: 'base', D: 'base' },
    '30-local.json': { B: 'local', D: null },
    'Z.json': { E: 'upper case sorts first' },
    'e.json': { E: 'lower case sorts later' },
  });
  assert.deepEqual(forcedPreferences('app', ['A', 'B', 'C', 'D', 'E']),
    { A: 'site', B: 'local', C: 'base', E: 'lower case sorts later' });

  // Nothing is cached: a changed, an added and a removed file all count at once.
  writeFile(path.join(folder, 'app', '20-site.json'), { A: 'site again' });
  writeFile(path.join(folder, 'app', '40-late.json'), { F: true });
  fs.unlinkSync(path.join(folder, 'app', '30-local.json'));
  assert.deepEqual(forcedPreferences('app', ['A', 'B', 'D', 'F']), { A: 'site again', B: 'base', D: 'base', F: true });
});

// What such a file forces cannot be told, so neither can what the folder
// forces: the answer is none at all, never the other files' values alone.
test('a file that does not parse as a JSON object makes the call answer null', async (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const cases = [
    { label: 'cut short', text: '{"A": "broken", ' },
    { label: 'trailing garbage', text: '{"A": "broken"} x' },
    { label: 'not UTF-8', text: Buffer.from([0x7b, 0x22, 0x41, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d]).toString('latin1') },
    { label: 'a top-level array', text: '[{"A": "broken"}]' },
    { label: 'a top-level string', text: '"A"' },
    { label: 'empty', text: '' },
  ];
  for (const { label, text } of cases) {
    await t.test(label, () => {
      const { folder } = managedFolder(t);
      writeDomain(folder, 'app', { '1.json': { B: 'kept' } });
      const file = path.join(folder, 'app', '2.json');
      fs.writeFileSync(file, Buffer.from(text, 'latin1'));
      assert.equal(forcedPreferences('app', ['A', 'B']), null);
      fs.writeFileSync(file, JSON.stringify({ A: 'mended' }));
      assert.deepEqual(forcedPreferences('app', ['A', 'B']), { A: 'mended', B: 'kept' }, 'mended, it counts again');
    });
  }
});

test('a file larger than 1 MiB is not honoured, and the other files still count', async (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const limit = 1024 * 1024;
  // Valid JSON either way, padded with white space to the size wanted.
  const padded = (object, size) => {
    const text = JSON.stringify(object);
    return text.slice(0, -1) + ' '.repeat(size - text.length) + '}';
  };
  for (const { label, size, expected } of [
    { label: 'exactly 1 MiB counts', size: limit, expected: { A: 'small', B: 'large' } },
    { label: 'one byte more does not', size: limit + 1, expected: { A: 'small' } },
  ]) {
    await t.test(label, () => {
      const { folder } = managedFolder(t);
      writeDomain(folder, 'app', { '1.json': { A: 'small' }, '2.json': padded({ B: 'large' }, size) });
      assert.equal(fs.statSync(path.join(folder, 'app', '2.json')).size, size);
      assert.deepEqual(forcedPreferences('app', ['A', 'B']), expected);
    });
  }
});

test('a file or folder that is not the administrator\'s alone forces nothing', async (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const cases = [
    { label: 'a file the user owns (a key set only by the user)', spoil: ({ file }) => fs.chownSync(file, nobody, nobody) },
    { label: 'a group-writable file', spoil: ({ file }) => fs.chmodSync(file, 0o664) },
    { label: 'an others-writable file', spoil: ({ file }) => fs.chmodSync(file, 0o646) },
    { label: 'a root-owned file of another group that it can write', spoil: ({ file }) => { fs.chownSync(file, 0, nobody); fs.chmodSync(file, 0o664); } },
    { label: 'a symbolic link to a root-owned file', spoil: ({ file, base }) => linkInPlace(file, path.join(base, 'elsewhere.json')) },
    { label: 'a FIFO named like a JSON file (and the call does not hang on it)', spoil: ({ file }) => {
      fs.unlinkSync(file);
      execFileSync('mkfifo', ['-m', '644', file]);
    } },
    { label: 'an application folder the user owns', spoil: ({ app }) => fs.chownSync(app, nobody, nobody) },
    { label: 'a group-writable application folder', spoil: ({ app }) => fs.chmodSync(app, 0o775) },
    { label: 'an application folder reached through a symbolic link', spoil: ({ app, base }) => linkInPlace(app, path.join(base, 'elsewhere')) },
    { label: 'a managed folder the user owns', spoil: ({ folder }) => fs.chownSync(folder, nobody, nobody) },
    { label: 'an others-writable managed folder', spoil: ({ folder }) => fs.chmodSync(folder, 0o757) },
    { label: 'a managed folder that is a symbolic link', spoil: ({ folder, base }) => linkInPlace(folder, path.join(base, 'other-managed')) },
  ];
  for (const { label, spoil } of cases) {
    await t.test(label, () => {
      const { base, folder } = managedFolder(t);
      const app = path.join(folder, 'app');
      const file = path.join(app, 'user.json');
      writeFile(file, { A: 'forced?' });
      assert.deepEqual(forcedPreferences('app', ['A']), { A: 'forced?' }, 'counted before it is spoilt');
      spoil({ base, folder, app, file });
      assert.deepEqual(forcedPreferences('app', ['A']), {});
    });
  }
});

test('a file the user owns leaves the administrator\'s files in force', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', { '1-admin.json': { A: 'admin', B: 'admin' } });
  writeFile(path.join(folder, 'app', '2-user.json'), { A: 'user', U: 'user' }, { owner: nobody });
  assert.deepEqual(forcedPreferences('app', ['A', 'B', 'U']), { A: 'admin', B: 'admin' });
});

test('only visible names ending in .json are read', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', {
    'a.json': { A: 1 }, 'notes.txt': { N: 1 }, '.hidden.json': { H: 1 }, 'a.json.bak': { K: 1 }, '.json': { J: 1 },
  });
  fs.mkdirSync(path.join(folder, 'app', 'folder.json'));
  assert.deepEqual(forcedPreferences('app', ['A', 'N', 'H', 'K', 'J']), { A: 1 });
});

test('an identifier that is not one safe path component forces nothing and reaches no other folder', async (t) => {
  if (!asRoot) return t.skip(needsRoot);
  // Each identifier has a folder it would reach if it were joined to the path.
  const cases = [
    { identifier: '', reaches: '' },
    { identifier: '.', reaches: '.' },
    { identifier: '..', reaches: '..' },
    { identifier: '../escape', reaches: '../escape' },
    { identifier: 'a/b', reaches: 'a/b' },
    { identifier: '/abs', reaches: 'abs' },
    { identifier: 'app\0hidden', reaches: 'app' },
    { identifier: 'lone\ud800surrogate', reaches: 'lone\ufffdsurrogate' },
  ];
  for (const { identifier, reaches } of cases) {
    await t.test(JSON.stringify(identifier), () => {
      const { folder } = managedFolder(t);
      const target = path.join(folder, reaches);
      fs.mkdirSync(target, { recursive: true, mode: 0o755 });
      writeFile(path.join(target, 'leak.json'), { A: 'leaked' });
      assert.deepEqual(forcedPreferences(identifier, ['A']), {});
    });
  }
});

test('identifiers are taken exactly, with no case folding', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'org.example.App', { 'a.json': { A: 1 } });
  writeDomain(folder, 'org.exämple.😀', { 'a.json': { A: 2 } });
  assert.deepEqual(forcedPreferences('org.example.App', ['A']), { A: 1 });
  assert.deepEqual(forcedPreferences('org.exämple.😀', ['A']), { A: 2 });
  assert.deepEqual(forcedPreferences('org.example.app', ['A']), {});
  assert.deepEqual(forcedPreferences('org.example.App ', ['A']), {});
});

test('the test kit folder setting refuses what is not an absolute path', async (t) => {
  for (const value of ['relative/path', '', 7, {}, '/with\0nul']) {
    await t.test(JSON.stringify(String(value)), () => {
      assert.throws(() => testkit.setManagedPreferencesFolder(value), {
        name: 'TypeError', message: 'setManagedPreferencesFolder: takes an absolute path or null',
      });
    });
  }
});

test('no descriptor stays open, whatever path a call takes', (t) => {
  if (!asRoot) return t.skip(needsRoot);
  const { folder } = managedFolder(t);
  writeDomain(folder, 'app', { '1.json': { A: 1 }, '2.json': '{ broken' });
  writeFile(path.join(folder, 'app', '3.json'), { B: 1 }, { owner: nobody });
  fs.symlinkSync(path.join(folder, 'app', '1.json'), path.join(folder, 'app', '4.json'));
  fs.mkdirSync(path.join(folder, 'open'), { mode: 0o777 });
  fs.chmodSync(path.join(folder, 'open'), 0o777);
  const before = descriptorCount();
  for (let i = 0; i < 50; ++i) {
    for (const identifier of ['app', 'open', 'missing', '..', '']) forcedPreferences(identifier, ['A', 'B']);
  }
  assert.equal(descriptorCount(), before);
});
