'use strict';
// The file calls when the system refuses a call after the item was found:
// the answer says it could not tell, never that the item is local. Under the
// failing-call shim.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shim, runUnderShim } = require('../shim/failcall');

test('dataless rejects when the path cannot be resolved after stat found the item', (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  const { json, stderr } = runUnderShim(`
    const fs = require('node:fs');
    const os = require('node:os');
    const path = require('node:path');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const kit = require('stageglass/testkit');
    const sg = require('stageglass');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-cloud-shim-'));
    const item = path.join(folder, 'placeholder.lctn');
    fs.writeFileSync(item, 'in the cloud');
    kit.setDataless(item, true);
    const shape = (e) => ({ code: e.code, errno: e.errno, syscall: e.syscall, path: e.path, message: e.message });
    (async () => {
      const rule = [{ call: 'realpath', errno: 'EIO', times: 0, path: 'placeholder.lctn' }];
      const asked = await armed(rule, () => sg.dataless(item));
      const download = await armed(rule, () => sg.requestDownload(item));
      const afterwards = await sg.dataless(item);
      const requests = kit.downloadRequests(item);
      fs.rmSync(folder, { recursive: true });
      console.log(JSON.stringify({
        asked: { ...asked, error: asked.error && shape(asked.error) }, download, afterwards, requests, item,
      }));
    })();
  `);
  assert.ok(json, stderr);
  assert.ok(json.asked.hits[0] >= 1, 'the rule made realpath fail');
  assert.equal(json.asked.value, undefined, 'no answer');
  assert.deepEqual(json.asked.error, {
    code: 'EIO', errno: 5, syscall: 'stat', path: json.item,
    message: `EIO: Input/output error, stat '${json.item}'`,
  });
  assert.ok(json.download.hits[0] >= 1);
  assert.deepEqual([json.download.value, json.requests], [false, 0],
    'requestDownload never rejects because of the item: no request made, and it says so');
  assert.equal(json.afterwards, true, 'with nothing failing, the item is dataless again');
});
