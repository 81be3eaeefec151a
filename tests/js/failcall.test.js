'use strict';
// The failing-call shim the other tests use: a rule fails exactly the calls
// it names, only while armed, and says how many it failed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shim, allocations, runUnderShim } = require('../shim/failcall');

test('the shim fails the chosen calls only while armed', (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  const { json, stderr } = runUnderShim(`
    const fs = require('node:fs');
    const os = require('node:os');
    const path = require('node:path');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-shim-'));
    const target = path.join(folder, 'target');
    const other = path.join(folder, 'other');
    fs.writeFileSync(target, 'x');
    fs.writeFileSync(other, 'y');
    const tryOpen = (file) => { try { fs.closeSync(fs.openSync(file, 'r')); return 'ok'; } catch (e) { return e.code; } };
    const tryRead = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch (e) { return e.code; } };
    const opens = armed([{ call: 'open', nth: 2, errno: 'EMFILE', times: 2, path: path.basename(folder) + '/target' }],
      () => [tryOpen(target), tryOpen(other), tryOpen(target), tryOpen(target), tryOpen(target)]);
    const reads = armed([{ call: 'read', nth: 1, errno: 'EIO', times: 0, path: path.basename(folder) + '/other' }],
      () => [tryRead(target), tryRead(other)]);
    const afterwards = [tryOpen(target), tryRead(other)];
    fs.rmSync(folder, { recursive: true });
    console.log(JSON.stringify({ opens, reads, afterwards }));
  `);
  assert.ok(json, stderr);
  assert.deepEqual(json.opens, { value: ['ok', 'ok', 'EMFILE', 'EMFILE', 'ok'], hits: [2], counted: [4] },
    'the second and third opens of the one file, not the other file');
  assert.deepEqual(json.reads, { value: ['x', 'EIO'], hits: [1], counted: [1] }, 'a descriptor is matched by its path');
  assert.deepEqual(json.afterwards, ['ok', 'y'], 'disarmed, every call goes through');
});

test("the shim fails an allocation only in the addon's own code, and counts without failing", (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  const { json, stderr } = runUnderShim(`
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const outcome = (o) => ({ value: o.value, error: o.error && o.error.message, hits: o.hits, counted: o.counted });
    const under = { call: 'malloc', nth: 1, errno: 'ENOMEM', under: 'stageglass' };
    // A long path: its copy is the addon's own allocation.
    const folder = '/' + 'x'.repeat(4096);
    const failed = armed([under], () => sg.volumeUuidOf(folder));
    const counting = armed([{ ...under, errno: 0 }], () => sg.volumeUuidOf(folder));
    const elsewhere = armed([under], () => Buffer.alloc(1 << 20).length);
    console.log(JSON.stringify({ failed: outcome(failed), counting: outcome(counting), elsewhere: outcome(elsewhere) }));
  `);
  assert.ok(json, stderr);
  assert.equal(json.failed.error, 'Out of memory', 'the addon ran out of memory');
  assert.deepEqual(json.failed.hits, [1]);
  assert.equal(json.counting.hits[0], 0, 'errno 0 fails nothing');
  assert.ok(json.counting.counted[0] >= 1, 'and counts the addon\'s allocations');
  assert.equal(json.counting.error, "Couldn't find the volume of a folder: File name too long");
  assert.deepEqual({ value: json.elsewhere.value, hits: json.elsewhere.hits }, { value: 1 << 20, hits: [0] },
    'the runtime\'s own allocations never count');
});
