'use strict';
// The input script's link clicks, in headless Chromium.
const assert = require('node:assert/strict');
const { describe, test, before, after } = require('node:test');
const { chromium, browserSuite, pageRecorder } = require('./harness');

const links = `${pageRecorder}
  <p><a id="secure" href="https://video.test/next">secure</a></p>
  <p><a id="shouted" href="HTTPS://video.test/Clip?at=2#end"><span id="inside">inside a secure link</span></a></p>
  <p><a id="plain" href="/elsewhere">plain http</a></p>
  <p><a id="anchor" data-stay>no address</a></p>
  <svg width="200" height="20"><a href="https://video.test/drawn" data-stay><text id="vector" x="0" y="15">drawn link</text></a></svg>
  <p><img id="mapped" usemap="#regions" width="100" height="20" alt="an image map"
    src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='100' height='20'/%3E"></p>
  <map name="regions"><area shape="rect" coords="0,0,100,20" href="https://video.test/mapped" alt="mapped"></map>`;

const suite = browserSuite({
  '/': `<!doctype html>${links}<iframe id="video" src="/video" width="400" height="300"></iframe>`,
  '/video': `<!doctype html>${links}`,
  '/elsewhere': '<!doctype html><p>elsewhere</p>',
});

// Every secure link address the browser tried to reach: a click that was not
// consumed goes on to a navigation, which asks for it.
function watchSecureRequests(page) {
  const asked = [];
  page.on('request', (request) => {
    if (request.url().startsWith('https:')) asked.push(request.url());
  });
  return asked;
}

describe('input script: link clicks', { skip: chromium.reason ?? false }, () => {
  before(() => suite.start());
  after(() => suite.stop());

  const consumed = [
    { name: 'in the video frame', frame: 'sub', target: '#secure', url: 'https://video.test/next' },
    { name: 'in the main frame', frame: 'main', target: '#secure', url: 'https://video.test/next' },
    { name: 'on an element inside the link, reported by its resolved address', frame: 'sub', target: '#inside',
      url: 'https://video.test/Clip?at=2#end' },
    { name: 'on an image map\'s area', frame: 'sub', target: '#mapped', url: 'https://video.test/mapped' },
  ];
  for (const { name, frame, target, url } of consumed) {
    test(`a primary click on an https link is consumed and reported, ${name}`, async () => {
      const player = await suite.open('/');
      try {
        const asked = watchSecureRequests(player.page);
        const where = frame === 'main' ? player.page.mainFrame() : player.page.frame({ url: /\/video$/ });
        const before = where.url();
        await where.locator(target).click();
        await player.waitFor((messages) => messages.some((message) => message.body?.event === 'link'), '"link"');
        const reported = player.messages.filter((message) => message.body?.event === 'link');
        assert.deepEqual(reported.map(({ frame: from, body }) => [from, body]), [[frame, { event: 'link', url }]]);
        assert.deepEqual(await player.seen(where), [], 'the page\'s own listeners never saw the click');
        await new Promise((resolve) => setTimeout(resolve, 200));
        assert.equal(where.url(), before, 'the frame did not navigate');
        assert.deepEqual(asked, []);
      } finally {
        await player.close();
      }
    });
  }

  test('a middle click on an https link goes on to the page', async () => {
    const player = await suite.open('/');
    try {
      const video = player.page.frame({ url: /\/video$/ });
      await video.locator('#secure').click({ button: 'middle' });
      await player.flush();
      assert.deepEqual(player.bodies().filter((body) => body.event === 'link'), []);
      assert.deepEqual(await player.seen(video), ['auxclick:secure']);
    } finally {
      await player.close();
    }
  });

  test('a primary click on an http link goes on to the page, which navigates', async () => {
    const player = await suite.open('/');
    try {
      const video = player.page.frame({ url: /\/video$/ });
      const navigated = video.waitForURL(/\/elsewhere$/);
      await video.locator('#plain').click();
      await navigated;
      assert.deepEqual(player.bodies().filter((body) => body.event === 'link'), []);
      assert.ok(suite.server.requests.includes('/elsewhere'));
    } finally {
      await player.close();
    }
  });

  test('clicks that are not a user\'s, or not on an HTML link with an address, go on to the page', async () => {
    const player = await suite.open('/');
    try {
      const asked = watchSecureRequests(player.page);
      const video = player.page.frame({ url: /\/video$/ });
      // A page script's click on a secure link: the page's own listener sees
      // it and keeps it from navigating.
      await video.evaluate(() => {
        const link = document.getElementById('secure');
        link.dataset.stay = '';
        link.click();
      });
      await video.locator('#anchor').click();
      // A drawn (SVG) link's address is no string; it is left to the page
      // like any link the player does not follow.
      await video.locator('#vector').click();
      await player.flush();
      assert.deepEqual(player.bodies().filter((body) => body.event === 'link'), []);
      assert.deepEqual(await player.seen(video), ['click:secure', 'click:anchor', 'click:vector']);
      assert.deepEqual(asked, []);
      assert.deepEqual(player.errors, [], 'no listener threw');
    } finally {
      await player.close();
    }
  });
});
