'use strict';
// keysTyping when the system refuses a call while it reads the layout list,
// compiles a keymap or makes its context: that call cannot answer (null),
// and the next call, with nothing failing, answers as if nothing had
// happened. Only successes are kept for later calls. Each case runs in a
// process of its own under the failing-call shim, since what is kept is
// kept for the life of the process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shim, runUnderShim } = require('../shim/failcall');
const { runIsolated } = require('./helpers');

// This suite decides the keyboard: no inherited XKB names.
const env = { XKB_DEFAULT_LAYOUT: 'us', XKB_DEFAULT_VARIANT: '', XKB_DEFAULT_MODEL: 'pc105' };

const opens = ['open', 'openat', 'fopen'];
const cases = [
  {
    label: 'the layout list unreadable once',
    calls: opens, errno: 'EIO', path: 'evdev.xml', args: ['a', 'fr'],
  },
  {
    label: 'a keymap\'s symbols unreadable once',
    calls: opens, errno: 'EIO', path: 'symbols/', args: ['q', 'de'],
  },
  {
    label: 'the keymaps\' folder unreachable when the context is made',
    calls: ['stat'], errno: 'EACCES', path: 'X11/xkb', args: ['z'],
  },
];

test('a failure while keysTyping reads the layouts is not kept for later calls', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  // What each call answers in a process where nothing fails.
  const reference = runIsolated(`
    const sg = require('stageglass');
    console.log(JSON.stringify(${JSON.stringify(cases.map((c) => c.args))}.map((args) => sg.keysTyping(...args))));
  `, { env });
  assert.ok(reference.json, reference.stderr);
  cases.forEach(({ label }, i) => assert.notEqual(reference.json[i], null, `${label}: answered when nothing fails`));

  for (const [i, { label, calls, errno, path, args }] of cases.entries()) {
    await t.test(label, () => {
      const { json, stderr } = runUnderShim(`
        const { armed } = require(process.env.FAILCALL_HELPER);
        const sg = require('stageglass');
        const args = ${JSON.stringify(args)};
        const rules = ${JSON.stringify(calls)}.map((call) => ({ call, errno: ${JSON.stringify(errno)}, times: 0, path: ${JSON.stringify(path)} }));
        const failed = armed(rules, () => sg.keysTyping(...args));
        console.log(JSON.stringify({ failed, next: sg.keysTyping(...args), again: sg.keysTyping(...args) }));
      `, { env });
      assert.ok(json, stderr);
      assert.ok(json.failed.hits.reduce((a, b) => a + b) >= 1, 'the rule made a call fail');
      assert.equal(json.failed.value, null, 'the call that met the failure cannot answer');
      assert.deepEqual(json.next, reference.json[i], 'the next call answers as if nothing had failed');
      assert.deepEqual(json.again, reference.json[i]);
    });
  }
});
