'use strict';
// The engine's web view in its window: where layout puts it, what hide and
// the veil do to what is shown and to the mouse, media suspension, what a
// snapshot shows, and close.
const test = require('node:test');
const assert = require('node:assert/strict');
const support = require('./support');
const x11 = require('./x11');

const skip = support.skipReason();

let server;
let kit;
let screen;

test.before(async () => {
  if (skip) return;
  let display;
  ({ kit, display } = await support.loadEngine());
  screen = await x11.connect(display);
  server = await support.startServer({
    '/embed': `<!doctype html><style>html,body{margin:0}</style><video id=v src="/vp8.webm" autoplay muted loop playsinline width=320 height=240></video>
      <script>addEventListener('message', (e) => { const v = document.getElementById('v'); e.source.postMessage({ time: v.currentTime, paused: v.paused }, '*'); });</script>`,
  });
});

test.after(() => screen?.close());

// A page that counts the clicks it gets, with where each landed.
const clickPage = `<!doctype html><style>html,body{margin:0;height:100%;background:rgb(255,0,0)}</style>
  <script>window.clicks = []; addEventListener('click', (e) => clicks.push([e.clientX, e.clientY]));</script>`;

test('layout places the view at the frame in the window\'s top-left space, rounded to pixels', { skip }, async () => {
  const shown = support.openPlayer({ html: clickPage, frame: [100.4, 50.6, 200, 150], height: 480 });
  await shown.next('failed');
  assert.deepEqual(await kit.evaluate(shown.id, '[innerWidth, innerHeight]'), [200, 150]);
  support.click(shown.xid, [110, 61]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
  assert.deepEqual(await kit.evaluate(shown.id, 'clicks[0]'), [10, 10], 'the click 10 pixels into the view');

  shown.player.layout([300, 200, 120, 100]);
  await support.until(async () => (await kit.evaluate(shown.id, 'innerWidth')) === 120, { players: [shown] });
  support.click(shown.xid, [305, 210]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 2, { players: [shown] });
  assert.deepEqual(await kit.evaluate(shown.id, 'clicks[1]'), [5, 10]);
  shown.player.close();
});

test('an unflipped host view takes the frame from its top-left corner too', { skip }, async () => {
  const window = kit.openWindow({ width: 640, height: 480, flipped: false });
  const shown = support.openPlayer({ win: window, html: clickPage, frame: [0, 20, 100, 100] });
  await shown.next('failed');
  // The player's frames count from the host view's top whichever way it is
  // flipped; the conversion through the unflipped space lands it there.
  support.click(shown.xid, [5, 25]);
  await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
  assert.deepEqual(await kit.evaluate(shown.id, 'clicks[0]'), [5, 5]);
  shown.player.close();
});

for (const host of support.hostNames) {
  test(`the veil lets clicks through to what is behind, until reveal (${host})`, { skip }, async () => {
    const window = support.makeHost(host);
    const below = support.openPlayer({ host: window, html: clickPage, frame: [0, 0, 300, 300] });
    // Blue, to tell it from the red one below on the screen.
    const above = support.openPlayer({ host: window, html: clickPage.replace('rgb(255,0,0)', 'rgb(0,0,255)'),
      frame: [0, 0, 300, 300], veiled: true });
    await below.next('failed');
    await above.next('failed');
    support.click(below.xid, [50, 50]);
    await support.until(async () => (await kit.evaluate(below.id, 'clicks.length')) === 1, { players: [below] });
    assert.equal(await kit.evaluate(above.id, 'clicks.length'), 0, 'the veiled view was passed through');
    const veiledPicture = support.readPng(await kit.snapshot(above.id));
    assert.deepEqual([veiledPicture.width, veiledPicture.height], [300, 300]);

    above.player.reveal();
    await support.applied(above);
    // Clicked once it shows, as a hidden view shown again is (next test).
    await support.until(async () => (await screen.pixels(above.xid, 60, 60, 1, 1))(0, 0).join() === '0,0,255',
      { what: 'the revealed view on the screen', players: [above] });
    support.click(above.xid, [60, 60]);
    await support.until(async () => (await kit.evaluate(above.id, 'clicks.length')) === 1, { players: [above] });
    assert.equal(await kit.evaluate(below.id, 'clicks.length'), 1, 'the revealed view takes the click');
    above.player.close();
    below.player.close();
    window.end();
  });
}

for (const host of support.hostNames) {
  test(`hide lets clicks through and leaves the video playing; show takes clicks again (${host})`, { skip }, async () => {
    const html = `${clickPage}<iframe src="${server.origin}/embed" style="border:0;width:320px;height:240px"></iframe>`;
    const shown = support.openPlayer({ host, html, frame: [0, 0, 400, 300] });
    await shown.next('loaded');
    await shown.next('playing');
    shown.player.hide(true);
    await support.applied(shown);
    support.click(shown.xid, [380, 280]);
    // Still hidden: the video goes on; a frame's time is read in the frame.
    const start = await playedTime(shown);
    await support.until(async () => (await playedTime(shown)).time > start.time, { players: [shown] });
    assert.equal((await playedTime(shown)).paused, false, 'hiding never pauses the video');
    assert.equal(await kit.evaluate(shown.id, 'clicks.length'), 0, 'the hidden view let the click through');
    shown.player.hide(false);
    await support.applied(shown);
    // Clicked once it shows again, as a user would: in the moments after
    // the look is applied, before the view has drawn again, a click can be
    // lost to it (about 1 run in 20 under load; the pointer is seen
    // entering and nothing more).
    await support.until(async () => (await screen.pixels(shown.xid, 380, 280, 1, 1))(0, 0).join() === red.join(),
      { what: 'the shown view on the screen', players: [shown] });
    support.click(shown.xid, [380, 280]);
    await support.until(async () => (await kit.evaluate(shown.id, 'clicks.length')) === 1, { players: [shown] });
    shown.player.close();
    shown.endWindow();
  });
}
// The video's time as the frame that plays it sees it. The frame is of
// another origin, so it is asked through a message to itself.
async function playedTime(shown) {
  return kit.evaluate(shown.id, `new Promise((resolve) => {
    const frame = document.querySelector('iframe');
    const listener = (event) => { if (event.source === frame.contentWindow) { removeEventListener('message', listener); resolve(event.data); } };
    addEventListener('message', listener);
    frame.contentWindow.postMessage('time?', '*');
  })`);
}

for (const host of support.hostNames) {
  test(`suspend freezes the video's time in every frame; resume lets it run on (${host})`, { skip }, async () => {
    const html = `<!doctype html><iframe src="${server.origin}/embed" style="border:0;width:320px;height:240px"></iframe>`;
    const shown = support.openPlayer({ host, html, frame: [0, 0, 400, 300] });
    await shown.next('playing');
    shown.player.suspend(true);
    const paused = await support.until(async () => {
      const state = await playedTime(shown);
      return state.paused ? state : null;
    });
    // Frames go by while suspended; the time stays.
    await rendered(shown, 10);
    const later = await playedTime(shown);
    assert.equal(later.time, paused.time, 'the time stands still while suspended');
    assert.equal(later.paused, true);
    shown.player.suspend(false);
    await support.until(async () => (await playedTime(shown)).time > paused.time, { players: [shown] });
    shown.player.close();
    shown.endWindow();
  });
}
// Resolves after the main frame has drawn `count` more animation frames.
function rendered(shown, count) {
  return kit.evaluate(shown.id, `new Promise((resolve) => {
    let left = ${count};
    const tick = () => (--left <= 0 ? resolve(0) : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  })`);
}

for (const host of support.hostNames) {
  test(`a snapshot shows the page, at the view's size (${host})`, { skip }, async () => {
    const html = '<!doctype html><style>html,body{margin:0;height:100%;background:rgb(0,128,255)}</style>';
    const shown = support.openPlayer({ host, html, frame: [20, 30, 240, 160] });
    await shown.next('failed');
    await rendered(shown, 2);
    const picture = support.readPng(await kit.snapshot(shown.id));
    assert.deepEqual([picture.width, picture.height], [240, 160]);
    assert.deepEqual(picture.pixel(120, 80).slice(0, 3), [0, 128, 255]);
    shown.player.close();
    shown.endWindow();
  });
}

for (const host of support.hostNames) {
  test(`close stops the page: no event after it, the view gone (${host})`, { skip }, async () => {
    const html = `${clickPage}<script>setInterval(() => { const f = document.createElement('iframe'); document.body.append(f); }, 20);</script>`;
    const shown = support.openPlayer({ host, html });
    await shown.next('loaded');
    shown.player.close();
    const count = shown.events.length;
    assert.equal(kit.webView(shown.id), null, 'the web view is gone');
    assert.throws(() => kit.evaluate(shown.id, '1'), TypeError);
    // Another player's whole load goes by: nothing more reaches the closed one.
    const other = support.openPlayer({ host, html: clickPage });
    await other.next('failed');
    assert.equal(shown.events.length, count);
    shown.player.close();
    other.player.close();
  });
}
const red = [255, 0, 0];

test('a view laid out partly or wholly past its window\'s edges leaves the real window its size', { skip }, async () => {
  const shown = support.openPlayer({ html: clickPage, frame: [0, 0, 100, 100], width: 640, height: 480 });
  await shown.next('failed');
  const cases = [
    { frame: [400, 300, 500, 400], inside: [410, 310] },
    { frame: [-200, -100, 3000, 2000], inside: [5, 5] },
    { frame: [600, 0, 4000, 100], inside: [630, 50] },
    { frame: [700, 500, 100, 100], inside: null },
    { frame: [20, 30, 200, 150], inside: [25, 35] },
  ];
  for (const { frame, inside } of cases) {
    shown.player.layout(frame);
    await support.applied(shown);
    const [width, height] = frame.slice(2);
    await support.until(async () => (await kit.evaluate(shown.id, '[innerWidth, innerHeight]')).join() === `${width},${height}`, { players: [shown] });
    assert.deepEqual(await screen.size(shown.xid), { width: 640, height: 480 }, `at ${frame} the window keeps its size`);
    if (inside) {
      // What of the view is inside the window is on the screen, where it should be.
      await support.until(async () => (await screen.pixels(shown.xid, inside[0], inside[1], 1, 1))(0, 0).join() === red.join(), { players: [shown] });
    }
  }
  shown.player.close();
});

test('closeWindow takes the real window off the screen at once', { skip }, async () => {
  const shown = support.openPlayer({ html: clickPage, frame: [0, 0, 100, 100] });
  const other = support.openPlayer({ html: clickPage, frame: [0, 0, 100, 100] });
  await shown.next('failed');
  await other.next('failed');
  assert.equal(await screen.mapState(shown.xid), 'viewable');
  shown.player.close();
  kit.closeWindow(shown.window.window);
  // A round trip through a page in another window, which needs no new
  // window: the helper has done all that was asked before it.
  await support.applied(other);
  assert.notEqual(await screen.mapState(shown.xid), 'viewable', 'no window of the closed one is left showing');
  other.player.close();
});

for (const host of support.hostNames) {
  test(`a page whose content process ended leaves the real screen (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: clickPage, frame: [0, 0, 300, 300] });
    await shown.next('failed');
    await support.until(async () => (await screen.pixels(shown.xid, 150, 150, 1, 1))(0, 0).join() === red.join(), { players: [shown] });
    kit.terminateContentProcess(shown.id);
    await shown.next('terminated');
    await support.until(async () => (await screen.pixels(shown.xid, 150, 150, 1, 1))(0, 0).join() !== red.join(), { players: [shown] });
    shown.player.layout([0, 0, 200, 200]);
    shown.player.hide(false);
    shown.player.close();
    // Nothing the player did afterwards brought it back.
    const other = support.openPlayer({ html: clickPage, frame: [400, 300, 100, 100], host: shown.host });
    await other.next('failed');
    assert.notDeepEqual((await screen.pixels(shown.xid, 150, 150, 1, 1))(0, 0), red);
    other.player.close();
    shown.endWindow();
  });
}
