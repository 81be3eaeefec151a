'use strict';
// A page lives as long as the player shows it, and every message of its
// frames reaches the player all that time: a minute of keys, link clicks in
// both frames, slow frames and re-navigations on a page with a playing
// video, while both frames keep the web process's garbage collector busy.
const test = require('node:test');
const assert = require('node:assert/strict');
const support = require('./support');

const skip = support.skipReason();

let server;

// Garbage made all the time in the page's own world: the collector then runs
// every few frames, as it does on a busy real page after a while.
const garbage = `<script>
  let kept = [];
  setInterval(() => { const junk = []; for (let i = 0; i < 20000; i++) junk.push({ i, text: 'x' + i }); kept = junk; }, 10);
</script>`;

test.before(async () => {
  if (skip) return;
  await support.loadEngine();
  server = await support.startServer({
    '/embed': `<!doctype html><style>html,body{margin:0;background:#fff}</style>
      <video src="/vp8.webm" autoplay muted loop playsinline width=320 height=240></video>
      <a href="https://example.org/inner" style="position:absolute;left:0;top:250px;width:200px;height:40px;display:block">inner</a>
      ${garbage}`,
    '/slow': { body: '<!doctype html><p>slow', delay: 400 },
  });
});

// Where things are, in the window's top-left space.
const spots = {
  mainLink: [520, 35],
  innerLink: [50, 265],
  mainBlank: [520, 300],  // the main frame, nothing there
  innerBlank: [360, 100],  // the video's frame, beside the video
};

test('every message of a page with a playing video reaches the player for a minute, under garbage pressure', { skip }, async () => {
  const html = `<!doctype html><style>html,body{margin:0;background:#eee}iframe{border:0;display:block}</style>
    <iframe id=video src="${server.origin}/embed" style="width:400px;height:300px"></iframe>
    <a href="https://example.org/outer" style="position:absolute;left:450px;top:10px;width:150px;height:50px;display:block">outer</a>
    ${garbage}`;
  // Any event but those asked for ends the wait at once, and says so.
  const shown = support.openPlayer({ html, width: 640, height: 480, unexpected: ['failed', 'navigation-refused', 'new-window-refused'] });
  const expected = { loaded: 1, playing: 1, command: 0, link: 0 };
  shown.step('the first load');
  await shown.next('loaded');
  await shown.next('playing');

  const started = Date.now();
  let round = 0;
  while (Date.now() - started < 60_000) {
    round += 1;
    // A key in each frame in turn: the click that focuses it lands on
    // nothing that is a link.
    shown.step(`round ${round}: the key`);
    support.click(shown.xid, round % 2 === 0 ? spots.mainBlank : spots.innerBlank);
    support.key(shown.xid, 'Right');
    assert.deepEqual(await shown.next('command'), { event: 'command', command: 'next', taken: true }, `round ${round}: the key`);
    expected.command += 1;

    shown.step(`round ${round}: the main frame's link`);
    support.click(shown.xid, spots.mainLink);
    assert.equal((await shown.next('link')).url, 'https://example.org/outer', `round ${round}: the main frame's link`);
    shown.step(`round ${round}: the video frame's link`);
    support.click(shown.xid, spots.innerLink);
    assert.equal((await shown.next('link')).url, 'https://example.org/inner', `round ${round}: the video frame's link`);
    expected.link += 2;

    // A frame whose server is slow to answer still counts as loaded.
    shown.step(`round ${round}: the slow frame`);
    await shown.evaluate(`(() => {
      document.querySelectorAll('iframe.slow').forEach((old) => old.remove());
      const slow = document.createElement('iframe');
      slow.className = 'slow';
      slow.src = ${JSON.stringify(`${server.origin}/slow?round=`)} + ${round};
      document.body.append(slow);
      return 0;
    })()`);
    await shown.next('loaded');
    expected.loaded += 1;

    // The video's frame goes to a new document: it loads and plays again.
    shown.step(`round ${round}: the video frame's new document`);
    await shown.evaluate(`document.getElementById('video').src = ${JSON.stringify(`${server.origin}/embed?round=`)} + ${round}, 0`);
    await shown.next('loaded');
    await shown.next('playing');
    expected.loaded += 1;
    expected.playing += 1;
  }

  // A last marker the page sends after everything above shows that nothing
  // else is still on its way.
  shown.step('the end');
  await support.applied(shown);
  const counts = {};
  for (const record of shown.events) counts[record.event] = (counts[record.event] ?? 0) + 1;
  assert.deepEqual(counts, expected, `after ${round} rounds, exactly the events asked for and nothing else`);
  assert.equal(await shown.evaluate('location.href'), support.ownURL, 'the page stayed');
  shown.player.close();
});
