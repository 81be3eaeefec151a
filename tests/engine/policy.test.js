'use strict';
// The navigation policy on a real engine: the player's own document and
// https or about:blank subframes load; everything else a page or its frames
// try is refused, whatever starts it.
const test = require('node:test');
const assert = require('node:assert/strict');
const support = require('./support');

const skip = support.skipReason();

let server;
let plain;
let kit;

test.before(async () => {
  if (skip) return;
  ({ kit } = await support.loadEngine());
  server = await support.startServer({ '/frame': '<!doctype html><p id=p>framed</p>' });
  // The engine decides a frame's load when its response arrives, so the
  // plain-http address must answer for the refusal to be seen.
  plain = require('node:http').createServer((request, response) => response.end('<p>plain')).listen(0, '127.0.0.1');
  await require('node:events').once(plain, 'listening');
  plain.unref();
});

// Sets an iframe's source from the page's script and reports whether the
// frame's document arrived there or the load was refused.
async function frameLoad(shown, source) {
  const before = shown.events.filter((record) => record.event === 'navigation-refused').length;
  await kit.evaluate(shown.id, `(() => {
    const frame = document.createElement('iframe');
    frame.src = ${JSON.stringify(source)};
    document.body.appendChild(frame);
    return 0;
  })()`);
  return { before };
}

// Each case on both kinds of window a player is laid into.
for (const host of support.hostNames) {
  test(`subframe loads: https and about:blank are let through, other schemes refused (${host})`, { skip }, async () => {
    const cases = [
      { source: () => `${server.origin}/frame`, outcome: 'loaded' },
      { source: () => 'about:blank', outcome: 'loaded' },
      { source: () => 'data:text/html,<p>data', outcome: 'navigation-refused' },
      // WebKit blocks an http frame in an https page before it is asked
      // about: the frame never leaves its empty first document.
      { source: () => `http://127.0.0.1:${plain.address().port}/frame`, outcome: 'blocked' },
    ];
    for (const { source, outcome } of cases) {
      // Each case in a page of its own, so that what happens is that case's.
      const shown = support.openPlayer({ host, html: '<!doctype html><body>' });
      await shown.next('failed');
      await frameLoad(shown, source());
      if (outcome === 'blocked') {
        // A frame that does load afterwards shows the first one had its turn.
        await frameLoad(shown, `${server.origin}/frame`);
        await shown.next('loaded');
        const first = await kit.evaluate(shown.id, 'document.querySelector("iframe").contentDocument?.URL ?? "loaded elsewhere"');
        assert.equal(first, 'about:blank', `${source()} never loads`);
      } else {
        await shown.next(outcome);
      }
      const refused = shown.events.some((record) => record.event === 'navigation-refused');
      assert.equal(refused, outcome === 'navigation-refused', `${source()}: ${outcome}`);
      shown.player.close();
      shown.endWindow();
    }
  });
  test(`a script-driven main-frame navigation to another host is refused, and the page stays (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: '<!doctype html><body>' });
    await shown.next('failed');
    await kit.evaluate(shown.id, `location.href = "${server.origin}/frame", 0`);
    await shown.next('navigation-refused');
    assert.equal(await kit.evaluate(shown.id, 'location.href'), support.ownURL, 'the page stayed');
    shown.player.close();
    shown.endWindow();
  });
  test(`a form submission to another address is refused (${host})`, { skip }, async () => {
    const form = `<form action="${server.origin}/frame" method=get><input name=q value=1></form>`;
    const shown = support.openPlayer({ host, html: `<!doctype html>${form}` });
    await shown.next('failed');
    await kit.evaluate(shown.id, 'document.forms[0].submit(), 0');
    await shown.next('navigation-refused');
    assert.equal(await kit.evaluate(shown.id, 'location.href'), support.ownURL);
    shown.player.close();
    shown.endWindow();
  });
}
