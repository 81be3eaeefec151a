'use strict';
// Player benchmarks, each against its nearest peer in the same run:
// - a burst of events from the player's emit to its callback, against a
//   MessageChannel carrying the same JSON strings between two ports;
// - creating and closing one player, against making and closing one
//   MessageChannel (the cheapest channel into JavaScript there is).
// Run: node bench/player.js [burst size] [create + close count]
const { MessageChannel } = require('node:worker_threads');
const kit = require('stageglass/testkit');
kit.setBundleIdentifier('org.example.bench');
const sg = require('stageglass');
const report = require('./report');

const burst = Number(process.argv[2] ?? 100_000);
const count = Number(process.argv[3] ?? 5000);
const world = kit.playerNames().inputWorld;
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

// Closing finishes on later turns of the event loop (a MessageChannel's ports
// close there, and so does part of a player's teardown), so the clock runs
// until the loop has done that work too; stopping it when the synchronous
// loop ends would leave out more of the channel's cost than of the player's.
async function perOperation(n, operation) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) operation();
  await afterClosing();
  return Number(process.hrtime.bigint() - start) / 1e3 / n;
}

// Handles closed on one turn have their close callbacks run at the end of
// that turn, so the second check phase comes after them.
async function afterClosing() {
  await new Promise(setImmediate);
  await new Promise(setImmediate);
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
  const lifecycle = () => sg.create(win.handle, '<p>x</p>', [0, 0, 100, 100], () => {}, false, '{}', '').close();
  const channelLifecycle = () => new MessageChannel().port1.close();
  await perOperation(500, lifecycle);
  await perOperation(500, channelLifecycle);
  const create = await perOperation(count, lifecycle);
  const peer = await perOperation(count, channelLifecycle);
  console.log(`create + close (${count}, until the closes are done): player ${create.toFixed(2)} us, MessageChannel ${peer.toFixed(2)} us, ratio ${(create / peer).toFixed(2)}`);
  clearInterval(alive);

  report.sizes('player', `bursts of ${burst} events, best of ${rounds}; ${count} create + close`);
  report.record({ bench: 'player', figure: 'event burst to the callback vs a MessageChannel', ours: player, peer: channel, unit: 'events/s', lowerIsBetter: false });
  report.record({ bench: 'player', figure: 'create + close vs a MessageChannel', ours: create, peer, unit: 'µs', lowerIsBetter: true });
}

main();
