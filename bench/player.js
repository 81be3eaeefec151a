'use strict';
// Player benchmarks, each against its nearest peer in the same run:
// - a burst of events from the player's emit to its callback, against a
//   MessageChannel carrying the same JSON strings between two ports;
// - creating and closing one player, against making and closing one
//   MessageChannel (the cheapest channel into JavaScript there is).
// Run: node bench/player.js [burst size]
const { MessageChannel } = require('node:worker_threads');
const kit = require('stageglass/testkit');
kit.setBundleIdentifier('org.example.bench');
const sg = require('stageglass');

const burst = Number(process.argv[2] ?? 100_000);
const world = 'Lectern presentation input';
const json = JSON.stringify({ event: 'command', command: 'next' });

function playerBurst() {
  return new Promise((resolve) => {
    const win = kit.openWindow({ width: 800, height: 600 });
    let received = 0;
    let start;
    const player = sg.create(win.handle, '', [0, 0, 100, 100], (text) => {
      if (text.length !== json.length) throw new Error(`unexpected event ${text}`);
      if (++received === burst) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        player.close();
        kit.closeWindow(win.window);
        resolve(burst / seconds);
      }
    }, false, '{}', '');
    const id = kit.webViews().at(-1);
    start = process.hrtime.bigint();
    kit.postMessages(id, { world, name: 'presentation', body: 'next' }, burst);
  });
}

function channelBurst() {
  return new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel();
    let received = 0;
    port2.on('message', (text) => {
      if (text.length !== json.length) throw new Error(`unexpected message ${text}`);
      if (++received === burst) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        port1.close();
        resolve(burst / seconds);
      }
    });
    const start = process.hrtime.bigint();
    for (let i = 0; i < burst; i++) port1.postMessage(json);
  });
}

function perOperation(count, operation) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) operation();
  return Number(process.hrtime.bigint() - start) / 1e3 / count;
}

async function main() {
  // A player never keeps the event loop alive, so something else must while
  // its events are on their way.
  const alive = setInterval(() => {}, 1000);
  // One warm-up round each, then the measured ones.
  await playerBurst();
  await channelBurst();
  const rounds = 3;
  let player = 0;
  let channel = 0;
  for (let i = 0; i < rounds; i++) {
    player = Math.max(player, await playerBurst());
    channel = Math.max(channel, await channelBurst());
  }
  console.log(`event burst of ${burst}: player ${Math.round(player)} events/s, MessageChannel ${Math.round(channel)} events/s, ratio ${(player / channel).toFixed(2)}`);

  const win = kit.openWindow({ width: 800, height: 600 });
  const count = 5000;
  const lifecycle = () => sg.create(win.handle, '<p>x</p>', [0, 0, 100, 100], () => {}, false, '{}', '').close();
  const channelLifecycle = () => new MessageChannel().port1.close();
  perOperation(500, lifecycle);
  perOperation(500, channelLifecycle);
  const create = perOperation(count, lifecycle);
  const peer = perOperation(count, channelLifecycle);
  console.log(`create + close: player ${create.toFixed(2)} us, MessageChannel ${peer.toFixed(2)} us, ratio ${(create / peer).toFixed(2)}`);
  clearInterval(alive);
}

main();
