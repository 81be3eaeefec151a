'use strict';
// The input script's page-load and playback reports, in headless Chromium.
const assert = require('node:assert/strict');
const { describe, test, before, after } = require('node:test');
const { chromium, browserSuite, pageRecorder, binding } = require('./harness');

const suite = browserSuite({
  // The player's page: a picture, and the video's frame, which holds a frame
  // and a picture of its own.
  '/': `<!doctype html>${pageRecorder}<img src="/picture.svg"><iframe id="video" src="/video"></iframe>`,
  '/video': `<!doctype html>${pageRecorder}<img src="/picture.svg"><iframe src="/inner"></iframe>`,
  '/inner': '<!doctype html><p>inner</p>',
  '/media': `<!doctype html><iframe id="video" src="/clip"></iframe>`,
  '/clip': `<!doctype html><script>
    window.playings = 0;
    addEventListener('playing', () => { playings += 1; }, true);
  </script><video id="clip" muted src="/tone.wav"></video>`,
});

const events = (bodies) => bodies.map((body) => body.event);

describe('input script: loads and playback', { skip: chromium.reason ?? false }, () => {
  before(() => suite.start());
  after(() => suite.stop());

  test('an iframe load in the top document sends "frame", then "drawn" two animation frames later, from the main frame only', async () => {
    const player = await suite.open('/');
    try {
      await player.waitFor((messages) => messages.some((message) => message.body?.event === 'drawn'), '"drawn"');
      const [frame, drawn] = player.messages;
      assert.deepEqual(player.messages.map(({ frame: where, body }) => [where, body]),
        [['main', { event: 'frame' }], ['main', { event: 'drawn' }]]);
      assert.equal(drawn.tick - frame.tick, 2, 'animation frames between "frame" and "drawn"');
      // The subframe's own iframe and both pictures have loaded by now, and
      // none of them sent anything.
      await player.flush();
      assert.equal(player.messages.length, 2);
      assert.deepEqual(await player.page.evaluate((name) => [typeof window.webkit, typeof window[name]], binding),
        ['undefined', 'undefined'], 'the page\'s own world has no handler or binding to post to');
    } finally {
      await player.close();
    }
  });

  test('every later iframe load sends its own pair, and picture loads send nothing', async () => {
    const player = await suite.open('/');
    try {
      await player.waitFor((messages) => messages.length === 2, 'the first pair');
      await player.page.evaluate(() => new Promise((resolve) => {
        const picture = new Image();
        picture.onload = resolve;
        picture.src = '/picture.svg?again';
        document.body.append(picture);
      }));
      await player.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await player.flush();
      assert.equal(player.messages.length, 2, 'a picture load sent nothing');

      await player.page.evaluate(() => {
        const frame = document.createElement('iframe');
        frame.src = '/inner';
        document.body.append(frame);
      });
      await player.waitFor((messages) => messages.length === 4, 'the second pair');
      assert.deepEqual(events(player.bodies('main')), ['frame', 'drawn', 'frame', 'drawn']);
      assert.equal(player.messages[3].tick - player.messages[2].tick, 2);
    } finally {
      await player.close();
    }
  });

  test('"playing" is sent once per document, only for media that really started', async () => {
    const player = await suite.open('/media');
    try {
      const clip = player.page.frame({ url: /\/clip$/ });
      await clip.evaluate(() => document.getElementById('clip').dispatchEvent(new Event('playing')));
      await player.flush();
      assert.deepEqual(player.bodies().filter((body) => body.event === 'playing'), [],
        'a playing event made up by the page is not reported');

      await clip.evaluate(() => document.getElementById('clip').play());
      await player.waitFor((messages) => messages.some((message) => message.body.event === 'playing'), '"playing"');
      const playing = player.messages.filter((message) => message.body.event === 'playing');
      assert.deepEqual(playing.map((message) => message.frame), ['sub']);

      // Paused and started again: the media plays a second time in the same
      // document, which reports nothing new.
      await clip.evaluate(async () => {
        const video = document.getElementById('clip');
        video.pause();
        const again = new Promise((resolve) => video.addEventListener('playing', resolve, { once: true }));
        await video.play();
        await again;
      });
      assert.equal(await clip.evaluate(() => window.playings), 3, 'the page saw its own event and two real ones');
      await player.flush();
      assert.equal(player.messages.filter((message) => message.body.event === 'playing').length, 1);

      // A new document in the same frame starts afresh.
      await clip.goto(`${suite.origin}/clip`);
      await clip.evaluate(() => document.getElementById('clip').play());
      await player.waitFor(
        (messages) => messages.filter((message) => message.body.event === 'playing').length === 2, 'a second "playing"');
    } finally {
      await player.close();
    }
  });
});
