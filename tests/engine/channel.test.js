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
