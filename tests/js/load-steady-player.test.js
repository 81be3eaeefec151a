'use strict';
// The open descriptors and memory stay as they were over up to 100,000
// players made and closed, calls of each of a player's methods, and events
// delivered, each measured in a process of its own (see load-helpers for
// how many are measured).
const test = require('node:test');
const { underSanitizer, assertSteady } = require('./load-helpers');
const kit = require('stageglass/testkit');

const prelude = `
  const kit = require('stageglass/testkit');
  kit.setBundleIdentifier('org.example.load');
  const sg = require('stageglass');
  const win = kit.openWindow({ width: 400, height: 300 });
  const keys = '{"plain":{"ArrowRight":"next"},"primary":{}}';
  const open = (callback = () => {}) => sg.create(win.handle, '<iframe src="https://video.example/"></iframe>', [0, 0, 100, 100], callback, true, keys, '');
  const newest = () => kit.webViews().at(-1);
`;

const cases = {
  // Closed by close; players closed by the collector are load-players'.
  // The collector runs once a batch. Until a closed player's object is
  // collected, Node and V8 keep a reference and a global handle for it, and
  // their tables keep the room of the most they ever held: collected at a
  // fixed point, that most is one batch, which the warm-up reaches, not
  // however many a busy machine lets gather before the collector comes.
  'create and close': `${prelude}
    function batch(start, size) {
      for (let i = start; i < start + size; i++) open().close();
      global.gc();
    }
    function settled() {
      const { held, limit } = kit.retiredViews();
      return held === limit ? null : 'the model holds back the memory of ' + held + ' freed views, not its ' + limit;
    }`,
  // A player per batch; each method called once per call number, a refused
  // argument every fifth time.
  "the player's methods": `${prelude}
    function batch(start, size) {
      const player = open();
      for (let i = start; i < start + size; i++) {
        const refused = i % 5 === 4;
        try { player.layout(refused ? [0, 0, 0, 0] : [i % 50, 10, 100 + (i % 7), 80]); } catch {}
        try { player.suspend(refused ? 1 : i % 2 === 0); } catch {}
        try { player.hide(refused ? 'no' : i % 3 === 0); } catch {}
        player.reveal();
        try { player.cover(refused ? 5 : 'document.body.dataset.cover = "' + i + '"'); } catch {}
      }
      player.close();
    }`,
  // A thousand events a batch through one player's channel, each delivered
  // before the next batch. The player never keeps the loop alive, so a
  // timer does while a batch is on its way.
  'event delivery': `${prelude}
    let delivered = 0;
    let waiting = null;
    const player = open(() => { if (++delivered === waiting?.until) waiting.resolve(); });
    const id = newest();
    function batch(start, size) {
      const alive = setInterval(() => {}, 1000);
      return new Promise((resolve) => {
        waiting = { until: delivered + size, resolve: () => { clearInterval(alive); resolve(); } };
        kit.postMessages(id, { world: 'Lectern presentation input', name: 'presentation', mainFrame: true, body: 'next' }, size);
      });
    }`,
};

// The desktop model holds the memory of the last dead views back from the
// allocator, up to its limit (so that a stale handle never names a newer
// view): making players is measured once that hold is full, as the model
// itself says, and a few batches more have let whatever a batch fills reach
// its size. Under the sanitizers native memory is not compared, so there is
// nothing to settle.
const { limit: retiredLimit } = kit.retiredViews();
const settling = underSanitizer ? {} : { 'create and close': { warmUp: retiredLimit + 4000, settled: 'settled' } };
const results = Object.fromEntries(Object.entries(cases).map(([name, setup]) => [name, assertSteady(setup, settling[name])]));
// A failure is reported by its own test, not as an unhandled rejection.
for (const result of Object.values(results)) result.catch(() => {});

for (const name of Object.keys(cases)) {
  test(`${name}, over and over, leaves the open descriptors and memory as they were`, async (t) => {
    t.diagnostic(`${name}: ${(await results[name]).summary}`);
  });
}
