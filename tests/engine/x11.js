'use strict';
// A few requests of the X protocol, spoken directly to the tests' own
// display: what the real screen shows, not what the engine says it shows.
// Xvfb started without -auth takes any local client.
const net = require('node:net');

// A connection to `display` (":N"); every request waits for its answer.
async function connect(display) {
  const number = /^:(\d+)/.exec(display)?.[1];
  if (number === undefined) throw new Error(`not a local display: ${display}`);
  const socket = net.connect(`/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  let pending = Buffer.alloc(0);
  let want = null;
  let failed = null;
  let failWaiting = null;
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    want?.();
  });
  const broken = (error) => {
    failed = error;
    failWaiting?.(error);
  };
  socket.on('error', broken);
  socket.on('close', () => broken(new Error('the display closed the connection')));
  // Resolves with the next `size(bytesSoFar)` bytes once they are all there.
  const read = (size) => new Promise((resolve, reject) => {
    if (failed) return reject(failed);
    failWaiting = reject;
    want = () => {
      const needed = size(pending);
      if (needed === null || pending.length < needed) return;
      want = null;
      failWaiting = null;
      const taken = pending.subarray(0, needed);
      pending = pending.subarray(needed);
      resolve(taken);
    };
    want();
  });
  const setup = Buffer.alloc(12);
  setup.write('l', 0, 'latin1');
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  const accepted = await read((b) => (b.length < 8 ? null : 8 + 4 * b.readUInt16LE(6)));
  if (accepted[0] !== 1) throw new Error('the display refused the connection');
  const vendorLength = accepted.readUInt16LE(24);
  const formats = accepted[29];
  const root = accepted.readUInt32LE(40 + Math.ceil(vendorLength / 4) * 4 + 8 * formats);

  // One request; its reply, or null for an X error (such as BadWindow).
  const request = async (bytes) => {
    socket.write(bytes);
    for (;;) {
      const answer = await read((b) => (b.length < 32 ? null : b[0] === 1 ? 32 + 4 * b.readUInt32LE(4) : 32));
      if (answer[0] === 1) return answer;
      if (answer[0] === 0) return null;
      // an event: none is asked for, but one is skipped all the same
    }
  };
  const onWindow = (opcode, window) => {
    const bytes = Buffer.alloc(8);
    bytes[0] = opcode;
    bytes.writeUInt16LE(2, 2);
    bytes.writeUInt32LE(window, 4);
    return bytes;
  };
  return {
    root,
    // 'unmapped', 'unviewable', 'viewable', or null when there is no such window.
    async mapState(window) {
      const reply = await request(onWindow(3, window));
      return reply === null ? null : ['unmapped', 'unviewable', 'viewable'][reply[26]];
    },
    async size(window) {
      const reply = await request(onWindow(14, window));
      return reply === null ? null : { width: reply.readUInt16LE(16), height: reply.readUInt16LE(18) };
    },
    // The window's pixels in a rectangle of its own space, as [r, g, b] by (x, y).
    async pixels(window, x, y, width, height) {
      const bytes = Buffer.alloc(20);
      bytes[0] = 73;
      bytes[1] = 2;  // ZPixmap
      bytes.writeUInt16LE(5, 2);
      bytes.writeUInt32LE(window, 4);
      bytes.writeInt16LE(x, 8);
      bytes.writeInt16LE(y, 10);
      bytes.writeUInt16LE(width, 12);
      bytes.writeUInt16LE(height, 14);
      bytes.writeUInt32LE(0xffffffff, 16);
      const reply = await request(bytes);
      if (reply === null) return null;
      const data = reply.subarray(32);
      // Depth 24 at 32 bits a pixel, least significant byte first: B, G, R, unused.
      const stride = data.length / height;
      return (px, py) => {
        const at = py * stride + px * 4;
        return [data[at + 2], data[at + 1], data[at]];
      };
    },
    close() { socket.destroy(); },
  };
}

module.exports = { connect };
