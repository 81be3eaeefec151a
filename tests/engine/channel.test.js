'use strict';
// The helper's side of the channel, spoken to directly: a message it cannot
// read is dropped and the helper goes on serving; a stream it can no longer
// follow, or the host going away, ends it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const support = require('./support');

const skip = support.skipReason();
let display;

test.before(async () => {
  if (skip) return;
  ({ display } = await support.startDisplay());
});

const u32 = (value) => { const b = Buffer.alloc(4); b.writeUInt32LE(value); return b; };
const frame = (kind, ...fields) => {
  const body = Buffer.concat([Buffer.from([kind]), ...fields]);
  return Buffer.concat([u32(body.length), body]);
};
const openWindow = (id) => frame(1, u32(id), u32(200), u32(100));

// The helper on a socket of this test's own; `replies` collects what it
// sends, as whole frames.
function helper() {
  const proc = spawn(path.join(support.build, 'stageglass-engine'), ['--channel'], {
    env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const channel = proc.stdio[3];
  let pending = Buffer.alloc(0);
  const frames = [];
  const waiters = [];
  channel.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
      frames.push(pending.subarray(4, 4 + pending.readUInt32LE(0)));
      pending = pending.subarray(4 + pending.readUInt32LE(0));
      waiters.shift()?.();
    }
  });
  channel.on('error', () => {});
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const nextFrame = () => (frames.length > 0 ? Promise.resolve(frames.shift())
    : new Promise((resolve) => waiters.push(() => resolve(frames.shift()))));
  return { proc, channel, ended, nextFrame };
}

test('messages the helper cannot read, or that come out of order, are dropped; the next good one is answered', { skip }, async () => {
  const h = helper();
  const bad = [
    frame(200, u32(1)),                        // no such kind
    frame(1, u32(7), u32(200)),                // a field short
    frame(1, u32(7), u32(200), u32(100), Buffer.from([0])),  // a byte over
    frame(6, u32(1), u32(0xffffff)),           // a string running past its frame
    frame(8, u32(1), Buffer.from([2])),        // a boolean that is neither
    frame(64, u32(1), u32(2)),                 // a kind only the helper sends
    frame(2, u32(999)),                        // a window it never made
    // Out of order: answers to requests never made, views never made.
    frame(17, u32(999), u32(1)),               // a yes to no decision
    frame(18, u32(999), Buffer.from([1]), u32(1), Buffer.from('x')),  // a prompt's text for none
    frame(7, u32(42)),                         // stop a view never made
    frame(16, u32(42)),                        // destroy it
    frame(16, u32(42)),                        // and again
  ];
  h.channel.write(Buffer.concat([...bad, openWindow(5)]));
  const answer = await h.nextFrame();
  assert.equal(answer[0], 64, 'windowOpened');
  assert.equal(answer.readUInt32LE(1), 5, 'for window 5, the first answer of all');
  assert.ok(answer.readUInt32LE(5) > 0, 'with its X11 window id');
  h.proc.kill('SIGKILL');
  await h.ended;
});

test('a stream that cannot be followed, or the host going away, ends the helper', { skip }, async () => {
  for (const end of [(h) => h.channel.write(Buffer.concat([u32(0), openWindow(1)])),
    (h) => h.channel.write(u32(0xffffffff)),
    (h) => h.channel.end()]) {
    const h = helper();
    h.channel.write(openWindow(1));
    await h.nextFrame();
    end(h);
    const { code, signal } = await h.ended;
    assert.equal(signal, null);
    assert.equal(code, 0);
  }
});

test('the helper refuses to start without its channel', { skip }, async () => {
  const proc = spawn(path.join(support.build, 'stageglass-engine'), [], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  const [code] = await require('node:events').once(proc, 'exit');
  assert.equal(code, 2);
});

const text = (value) => { const bytes = Buffer.isBuffer(value) ? value : Buffer.from(value); return Buffer.concat([u32(bytes.length), bytes]); };
const flag = (value) => Buffer.from([value ? 1 : 0]);
const maybe = (value) => (value === null ? flag(false) : Buffer.concat([flag(true), text(value)]));
const createView = (view, { applicationName = null, handlerWorld = 'w', handlerName = 'h', source = '', scriptWorld = 'w' } = {}) =>
  frame(3, u32(view), flag(false), flag(false), maybe(applicationName), text(handlerWorld), text(handlerName), text(source),
    flag(true), flag(false), text(scriptWorld));
const evaluate = (view, request, world, source) => frame(9, u32(view), u32(request), maybe(world), text(source));
const removeHandler = (view, world, name) => frame(10, u32(view), text(world), text(name));
const describe = (view, request) => frame(14, u32(view), u32(request));
const described = 75;

test('text that is not UTF-8 is refused, and what waits on the record is answered; the helper goes on', { skip }, async () => {
  const notText = Buffer.from([0x77, 0xff, 0xfe, 0xc3]);
  const h = helper();
  // A view of its own, through which the refused records would reach WebKit.
  h.channel.write(createView(1));
  const cases = [
    { what: 'a new view\'s handler world', send: createView(2, { handlerWorld: notText }), answer: [67, 2] },
    { what: 'a new view\'s handler name', send: createView(3, { handlerName: notText }), answer: [67, 3] },
    { what: 'a new view\'s script world', send: createView(4, { scriptWorld: notText }), answer: [67, 4] },
    { what: 'a new view\'s script', send: createView(5, { source: notText }), answer: [67, 5] },
    { what: 'a new view\'s application name', send: createView(6, { applicationName: notText }), answer: [67, 6] },
    { what: 'an evaluation\'s world', send: evaluate(1, 7, notText, '1'), answer: [73, 7] },
    { what: 'an evaluation\'s script', send: evaluate(1, 8, null, notText), answer: [73, 8] },
    { what: 'a cover script\'s world', send: evaluate(1, 0, notText, '1'), answer: null },
    { what: 'a removed handler\'s world', send: removeHandler(1, notText, 'h'), answer: null },
    { what: 'a removed handler\'s name', send: removeHandler(1, 'w', notText), answer: null },
  ];
  let request = 100;
  for (const { what, send, answer } of cases) {
    request += 1;
    h.channel.write(Buffer.concat([send, describe(1, request)]));
    const before = [];
    for (;;) {
      const got = await Promise.race([h.nextFrame(), h.ended.then((end) => { throw new Error(`${what}: the helper ended (${JSON.stringify(end)})`); })]);
      if (got[0] === described && got.readUInt32LE(1) === request) break;
      before.push(got);
    }
    const answers = before.map((got) => [got[0], got.readUInt32LE(1)]);
    assert.deepEqual(answers, answer ? [answer] : [], `${what}: answered as refused`);
    // An evaluation refused is a failure, not a value.
    if (answer?.[0] === 73) assert.equal(before[0][5], 0, `${what}: the evaluation failed`);
  }
  // None of the refused views was made; the first keeps its handler.
  request += 1;
  h.channel.write(Buffer.concat([describe(2, request), describe(1, request + 1)]));
  const none = await h.nextFrame();
  assert.equal(none.subarray(9).toString(), 'null');
  const state = await h.nextFrame();
  assert.deepEqual(JSON.parse(state.subarray(9).toString()).messageHandlers, [{ world: 'w', name: 'h' }]);
  h.proc.kill('SIGKILL');
  await h.ended;
});
