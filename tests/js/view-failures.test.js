'use strict';
// The desktop model frees views with memory running out: holding a freed
// view's memory back (so that a stale handle keeps naming no view) needs no
// allocation, so it cannot fail where nothing could report the failure.
const test = require('node:test');
const assert = require('node:assert/strict');
const { allocations, runUnderShim } = require('../shim/failcall');

test('views are freed, and their handles go stale, with every allocation of the model failing', (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  const { json, stderr, status, signal } = runUnderShim(`
    const kit = require('stageglass/testkit');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const win = kit.openWindow({ width: 100, height: 100 });
    // More than the model could hold back in any one block of a growing
    // list, so that a list that grows would have to allocate on the way.
    const count = 300;
    const made = () => Array.from({ length: count }, () => kit.addView(win.host, [0, 0, 10, 10]));
    const model = 'stageglass_desktop';
    // Counted, never failed: the rule does see the model's allocations.
    const counting = { call: 'malloc', nth: 1e9, errno: 'ENOMEM', times: 1, under: model, armingThread: true };
    const making = armed([counting], made);
    const ids = making.value;
    const before = kit.retiredViews().held;
    const freeing = armed([{ ...counting, nth: 1, times: 0 }], () => { for (const id of ids) kit.destroyView(id); });
    console.log(JSON.stringify({
      count,
      madeCounted: making.counted[0],
      freeing: { error: freeing.error ? String(freeing.error) : null, hits: freeing.hits[0], counted: freeing.counted[0] },
      stale: ids.filter((id) => kit.view(id) !== null).length,
      before,
      after: kit.retiredViews().held,
      limit: kit.retiredViews().limit,
    }));
  `);
  assert.ok(json, `the child ended with ${signal ?? `status ${status}`}: ${stderr.slice(-800)}`);
  assert.ok(json.madeCounted >= json.count, `making views allocates in the model (${json.madeCounted} counted)`);
  assert.deepEqual(json.freeing, { error: null, hits: 0, counted: 0 }, 'freeing views allocates nothing in the model');
  assert.equal(json.stale, 0, 'every freed view is no view');
  assert.equal(json.after, Math.min(json.before + json.count, json.limit), 'each freed view is held back');
});
