'use strict';
// A thousand players made and let go while the collector runs: every one is
// closed in the end, and no callback runs for a player once it is closed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { kit, sg, post, settle } = require('./player_fixture');
const { collect } = require('./load-helpers');

const count = 1000;
const windows = 10;

// Closed, as the model shows it: the web view released, or (when the test
// keeps it) its message handler gone, which close does before anything else
// can reach the callback.
function closed(id) {
  const state = kit.webView(id);
  return state === null || state.messageHandlers.length === 0;
}

// Makes `count` players spread over a few windows. Each callback records what
// it got and whether its player was already closed when it ran; it holds no
// reference to its player, so dropping the player object lets it be collected.
function makePlayers({ retainEvery, onMade }) {
  const wins = Array.from({ length: windows }, () => kit.openWindow({ width: 640, height: 480 }));
  const ids = [];
  const received = Array.from({ length: count }, () => []);
  const late = [];
  for (let i = 0; i < count; i++) {
    const before = new Set(kit.webViews());
    let player = sg.create(wins[i % windows].handle, '<p>load</p>', [0, 0, 100, 100], (text) => {
      received[i].push(JSON.parse(text));
      if (closed(ids[i])) late.push(i);
    }, false, '{"plain":{},"primary":{}}', '');
    const made = kit.webViews().filter((id) => !before.has(id));
    assert.equal(made.length, 1);
    ids.push(made[0]);
    if (i % retainEvery === 0) kit.retainView(made[0]);
    onMade(player, made[0], i);
    player = null;
  }
  return { wins, ids, received, late };
}

async function collectUntilClosed(ids) {
  for (let round = 0; round < 100 && ids.some((id) => !closed(id)); round++) {
    await collect(2);
    await settle();
  }
}

function assertClosedAndRelease({ wins, ids }, retainEvery) {
  ids.forEach((id, i) => {
    if (i % retainEvery !== 0) {
      assert.equal(kit.webView(id), null, `player ${i}: its web view is released`);
      return;
    }
    const { loading, navigationDelegate, uiDelegate, messageHandlers } = kit.webView(id);
    assert.deepEqual({ loading, navigationDelegate, uiDelegate, messageHandlers, superview: kit.view(id).superview },
      { loading: false, navigationDelegate: false, uiDelegate: false, messageHandlers: [], superview: null }, `player ${i}`);
    // A closed player no longer answers its page.
    assert.equal(post(id, 'after close'), false);
    kit.destroyView(id);
  });
  const live = new Set(kit.webViews());
  assert.equal(ids.filter((id) => live.has(id)).length, 0);
  for (const win of wins) assert.deepEqual(kit.view(win.root).subviews, [win.host]);
}

test('a thousand players dropped with events queued are all closed by the collector, and none calls back after closing', async (t) => {
  if (typeof global.gc !== 'function') return t.skip('needs node --expose-gc');
  const retainEvery = 3;
  const made = makePlayers({
    retainEvery,
    onMade(player, id, i) {
      // Events queued and not yet delivered when the object becomes garbage.
      post(id, `command ${i}`);
      post(id, { event: 'playing' });
      if (i % 7 === 0) kit.terminateContentProcess(id);
      if (i % 50 === 49) global.gc();
    },
  });
  await collectUntilClosed(made.ids);
  assert.equal(made.ids.filter((id) => !closed(id)).length, 0, 'every dropped player was closed');
  // Anything still queued would arrive now.
  await settle();
  await settle();
  assert.deepEqual(made.late, []);
  // What did arrive came to the right player, in order, each event once.
  made.received.forEach((events, i) => {
    const all = [{ event: 'command', command: `command ${i}` }, { event: 'playing' }];
    if (i % 7 === 0) all.push({ event: 'terminated' });
    assert.deepEqual(events, all.slice(0, events.length), `player ${i}`);
  });
  assertClosedAndRelease(made, retainEvery);
});

test('a thousand players closed with events queued and then dropped never call back', async (t) => {
  if (typeof global.gc !== 'function') return t.skip('needs node --expose-gc');
  const retainEvery = 2;
  const made = makePlayers({
    retainEvery,
    onMade(player, id, i) {
      post(id, `command ${i}`);
      kit.navigate(id, { type: 'linkActivated', target: 'main', url: 'https://elsewhere.example/' });
      player.close();
      if (i % 2 === 0) player.close();
      if (i % 50 === 49) global.gc();
    },
  });
  await collect();
  await settle();
  await settle();
  assert.deepEqual(made.late, []);
  assert.equal(made.received.filter((events) => events.length > 0).length, 0);
  assertClosedAndRelease(made, retainEvery);
});
