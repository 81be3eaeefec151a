'use strict';
// forcedPreferences when the system refuses a call on the way: an
// administrator's policy must never silently change. Whatever is there but
// could not be opened, examined, listed or read makes the call answer null;
// only what is not there forces nothing; a call cut short by a signal is made
// again. Each case fails one call under the failing-call shim.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { shim, runUnderShim } = require('../shim/failcall');

const asRoot = process.getuid?.() === 0;

const identifier = 'org.example.shimmed';
const files = { 'shim-1.json': { A: 'one', B: 'one' }, 'shim-2.json': { B: 'two', C: 'two' } };
const everything = { A: 'one', B: 'two', C: 'two' };

// One managed folder for every case, root's and writable by root alone.
function managedFolder(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-prefs-shim-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const folder = path.join(base, 'managed-shim');
  const domain = path.join(folder, identifier);
  fs.mkdirSync(domain, { recursive: true, mode: 0o755 });
  fs.chmodSync(base, 0o755);
  for (const [name, content] of Object.entries(files)) {
    fs.writeFileSync(path.join(domain, name), JSON.stringify(content), { mode: 0o644 });
  }
  return folder;
}

// `path` parts: the managed folder, the application's folder, one file.
const cases = [
  { label: 'no descriptor left to open the managed folder', rule: { call: 'openat', errno: 'EMFILE', path: 'managed-shim' }, expected: null },
  { label: 'the managed folder refused', rule: { call: 'openat', errno: 'EACCES', path: 'managed-shim' }, expected: null },
  { label: 'the managed folder gone', rule: { call: 'openat', errno: 'ENOENT', path: 'managed-shim' }, expected: {} },
  { label: 'no descriptor left to open the application folder', rule: { call: 'openat', errno: 'EMFILE', path: identifier }, expected: null },
  { label: 'the application folder gone', rule: { call: 'openat', errno: 'ENOENT', path: identifier }, expected: {} },
  { label: 'the application folder\'s status unreadable', rule: { call: 'fstat', errno: 'EIO', path: identifier }, expected: null },
  { label: 'no stream for the listing', rule: { call: 'fdopendir', errno: 'ENOMEM', path: identifier }, expected: null },
  { label: 'the listing failing at once', rule: { call: 'readdir', errno: 'EIO', path: identifier }, expected: null },
  { label: 'the listing failing midway', rule: { call: 'readdir', nth: 3, errno: 'EIO', path: identifier }, expected: null },
  { label: 'no descriptor left to open the later file', rule: { call: 'openat', errno: 'EMFILE', path: 'shim-2.json' }, expected: null },
  { label: 'the later file refused', rule: { call: 'openat', errno: 'EACCES', path: 'shim-2.json' }, expected: null },
  { label: 'the later file gone since the listing', rule: { call: 'openat', errno: 'ENOENT', path: 'shim-2.json' }, expected: { A: 'one', B: 'one' } },
  { label: 'the later file\'s open cut short by a signal, twice', rule: { call: 'openat', errno: 'EINTR', times: 2, path: 'shim-2.json' }, expected: everything },
  { label: 'the later file\'s status unreadable', rule: { call: 'fstat', errno: 'EIO', path: 'shim-2.json' }, expected: null },
  { label: 'the later file\'s status unreadable the second time it is asked', rule: { call: 'fstat', nth: 2, errno: 'EIO', path: 'shim-2.json' }, expected: null },
  { label: 'the later file failing to read', rule: { call: 'read', errno: 'EIO', path: 'shim-2.json' }, expected: null },
  { label: 'the later file\'s read cut short by a signal', rule: { call: 'read', errno: 'EINTR', path: 'shim-2.json' }, expected: everything },
];

test('forcedPreferences answers null whenever it could not look, and nothing forced only for what is not there', (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  if (!asRoot) return t.skip('needs root: only files that root owns are managed preferences');
  const folder = managedFolder(t);
  const { json, stderr, status } = runUnderShim(`
    const { armed } = require(process.env.FAILCALL_HELPER);
    const kit = require('stageglass/testkit');
    kit.setManagedPreferencesFolder(${JSON.stringify(folder)});
    const sg = require('stageglass');
    const keys = ['A', 'B', 'C'];
    const cases = ${JSON.stringify(cases.map(({ rule }) => rule))};
    const unarmed = sg.forcedPreferences(${JSON.stringify(identifier)}, keys);
    // An open is failed whichever of the two calls makes it.
    const rulesOf = (rule) => (rule.call === 'openat' ? [rule, { ...rule, call: 'open' }] : [rule]);
    const outcomes = cases.map((rule) => armed(rulesOf(rule), () => sg.forcedPreferences(${JSON.stringify(identifier)}, keys)));
    const afterwards = sg.forcedPreferences(${JSON.stringify(identifier)}, keys);
    console.log(JSON.stringify({ unarmed, outcomes, afterwards }));
  `);
  assert.ok(json, `exit ${status}: ${stderr}`);
  assert.deepEqual(json.unarmed, everything, 'with nothing failing, both files count');
  cases.forEach(({ label, expected }, i) => {
    const { value, error, hits } = json.outcomes[i];
    assert.equal(error, undefined, `${label}: never throws`);
    assert.ok(hits.reduce((a, b) => a + b) >= 1, `${label}: the rule made a call fail`);
    assert.deepEqual(value, expected, label);
  });
  assert.deepEqual(json.afterwards, everything, 'nothing of a failure is kept');
});
