'use strict';
// What goes wrong around a real page never brings the host down or holds it
// up: a page that never loads, a video that cannot be decoded, a web
// process that dies while loading, and a display that goes away.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const support = require('./support');

const skip = support.skipReason();

let kit;
let server;
let silent;
let display;

test.before(async () => {
  if (skip) return;
  ({ kit, display } = await support.loadEngine());
  server = await support.startServer({
    '/broken.webm': { type: 'video/webm', body: Buffer.from('this is no video at all, only text in its place') },
  });
  // Takes connections and never answers on them.
  silent = net.createServer(() => {}).listen(0, '127.0.0.1');
  await require('node:events').once(silent, 'listening');
  silent.unref();
});

test('a page whose frame never loads: no event, and close still ends it at once', { skip }, async () => {
  const html = `<!doctype html><iframe src="https://127.0.0.1:${silent.address().port}/never"></iframe>`;
  const shown = support.openPlayer({ html });
  await support.applied(shown);
  assert.equal(kit.webView(shown.id).loading, true, 'still loading');
  assert.deepEqual(shown.events, []);
  shown.player.close();
  // Another player's whole load shows nothing more came to the closed one.
  const other = support.openPlayer({ html: '<!doctype html><p>' });
  await other.next('failed');
  assert.deepEqual(shown.events, []);
  other.player.close();
});

test('a video that cannot be decoded never reports "playing"; the page goes on', { skip }, async () => {
  const html = `<!doctype html><video src="${server.origin}/broken.webm" autoplay muted></video><iframe src="about:blank"></iframe>`;
  const shown = support.openPlayer({ html });
  await shown.next('loaded');
  const error = await kit.evaluate(shown.id, `new Promise((resolve) => {
    const video = document.querySelector('video');
    if (video.error) resolve(video.error.code);
    video.addEventListener('error', () => resolve(video.error.code));
  })`);
  assert.equal(error, 4, 'MEDIA_ERR_SRC_NOT_SUPPORTED');
  assert.ok(!shown.events.some((record) => record.event === 'playing'));
  shown.player.close();
});

test('a web process killed while its page loads is "terminated" once', { skip }, async () => {
  const html = `<!doctype html><iframe src="https://127.0.0.1:${silent.address().port}/never"></iframe>`;
  const shown = support.openPlayer({ html });
  await support.until(() => support.webProcessPids().length > 0);
  for (const pid of support.webProcessPids()) process.kill(pid, 'SIGKILL');
  await shown.next('terminated');
  assert.equal(shown.events.filter((record) => record.event === 'terminated').length, 1);
  shown.player.close();
});

// Whether a display server answers on `name` now.
function answers(name) {
  return require('node:child_process').spawnSync('xdotool', ['getdisplaygeometry'], { env: { ...process.env, DISPLAY: name }, stdio: 'ignore' }).status === 0;
}

test('a display that goes away ends the players with "terminated"; create then says there is none', { skip }, async (t) => {
  // A display of this test's own, so the others keep theirs.
  const { display: own, server: xvfb } = await support.startDisplay();
  const kitDisplay = process.env.DISPLAY;
  assert.equal(kitDisplay, display);
  // A new helper is started on the next create, reading DISPLAY then: end
  // the running one first so that the next one comes up on the new display.
  const first = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await first.next('loaded');
  for (const pid of support.helperPids()) process.kill(pid, 'SIGKILL');
  await first.next('terminated');
  first.player.close();

  process.env.DISPLAY = own;
  try {
    const shown = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
    await shown.next('loaded');
    xvfb.kill('SIGKILL');
    await shown.next('terminated');
    await support.until(() => support.helperPids().length === 0);
    const win = kit.openWindow({ width: 100, height: 100 });
    let made = null;
    try {
      made = support.sg.create(win.handle, '<p>', [0, 0, 10, 10], () => {}, false, '{}', '');
    } catch (error) {
      assert.equal(error.name, 'TypeError');
      assert.match(error.message, /^The web engine is not available: no display can be opened/);
    }
    if (made) {
      // Display servers take the lowest free number: another test's may
      // have taken this one as soon as it was free, and then there is a
      // display to open. Its helper is ended, so that the next create
      // starts one on this test's display again.
      made.close();
      assert.ok(answers(own), 'create made a player, though no display answers');
      t.diagnostic(`another display server took ${own} once it was free: the refusal was not asked of a display that is gone`);
      for (const pid of support.helperPids()) process.kill(pid, 'SIGKILL');
      await support.until(() => support.helperPids().length === 0);
    }
    shown.player.close();
  } finally {
    process.env.DISPLAY = kitDisplay;
  }
  // Back on a display that answers, the next create starts a helper again.
  const again = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await again.next('loaded');
  again.player.close();
});
