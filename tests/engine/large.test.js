'use strict';
// Messages many times larger than the socket between the host and the
// helper holds arrive whole and on their own, in both directions: each is
// waited for with nothing else sent meanwhile, so one that waits for a later
// message to push it out fails here.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const support = require('./support');

const skip = support.skipReason();

let kit;

// A size that no socket buffer of this machine holds: four times the
// largest a socket gets unless it asks for more, and 1 MiB at the least.
function beyondTheSocket() {
  let largest = 0;
  for (const name of ['wmem_default', 'rmem_default']) {
    try {
      largest = Math.max(largest, Number(fs.readFileSync(`/proc/sys/net/core/${name}`, 'utf8')));
    } catch {
      // not told: the floor below holds
    }
  }
  return Math.max(1 << 20, 4 * largest);
}
const large = beyondTheSocket();

test.before(async () => {
  if (skip) return;
  ({ kit } = await support.loadEngine());
});

test('a page whose alert is larger than the socket holds gets "loaded"', { skip }, async () => {
  const html = `<!doctype html><script>alert("a".repeat(${large}) + "z"); window.past = "the alert";</script>`
    + '<iframe src="about:blank"></iframe>';
  const shown = support.openPlayer({ html });
  await shown.next('loaded');
  assert.equal(await kit.evaluate(shown.id, 'window.past'), 'the alert', 'the alert was answered and the script went on');
  shown.player.close();
});

test('a snapshot of noise, larger than the socket holds, arrives whole on its own', { skip }, async () => {
  // Random pixels, which no PNG compresses below their own size.
  const html = `<!doctype html><style>html,body{margin:0}canvas{display:block}</style>
    <canvas width="640" height="480"></canvas><script>
    const context = document.querySelector('canvas').getContext('2d');
    const picture = context.createImageData(640, 480);
    for (let at = 0; at < picture.data.length; at += 65536) crypto.getRandomValues(picture.data.subarray(at, at + 65536));
    for (let at = 3; at < picture.data.length; at += 4) picture.data[at] = 255;
    context.putImageData(picture, 0, 0);
    </script><iframe src="about:blank" style="display:none"></iframe>`;
  const shown = support.openPlayer({ html });
  await shown.next('loaded');
  const png = await kit.snapshot(shown.id);
  assert.ok(png.length > large / 4, `a snapshot of ${png.length} bytes: larger than a socket's buffer`);
  const picture = support.readPng(png);
  assert.equal(picture.width, 640);
  assert.equal(picture.height, 480);
  // Pixels spread over the whole picture, the last rows included, are the
  // page's own.
  const points = [[0, 0], [639, 0], [0, 479], [639, 479], ...Array.from({ length: 12 }, (_, i) => [(i * 97) % 640, (i * 41) % 480])];
  const expected = await kit.evaluate(shown.id, `(() => {
    const data = document.querySelector('canvas').getContext('2d').getImageData(0, 0, 640, 480).data;
    return ${JSON.stringify(points)}.map(([x, y]) => [...data.subarray((y * 640 + x) * 4, (y * 640 + x) * 4 + 3)]);
  })()`);
  for (const [i, [x, y]] of points.entries()) {
    assert.deepEqual(picture.pixel(x, y).slice(0, 3), expected[i], `the pixel at ${x},${y}`);
  }
  shown.player.close();
});

test('a link with a URL larger than the socket holds is "link" with the whole URL', { skip }, async () => {
  const url = `https://example.org/long?${'q'.repeat(large)}`;
  const html = `<!doctype html><a href="${url}" style="position:absolute;left:0;top:0;width:200px;height:100px;display:block">long</a>`
    + '<iframe src="about:blank" style="position:absolute;top:200px"></iframe>';
  const shown = support.openPlayer({ html });
  await shown.next('loaded');
  support.click(shown.xid, [50, 50]);
  const link = await shown.next('link');
  assert.equal(link.url.length, url.length);
  assert.equal(link.url, url);
  shown.player.close();
});

test('an evaluation larger than the socket holds crosses both ways', { skip }, async () => {
  const shown = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await shown.next('loaded');
  // To the helper: a script of that size.
  const text = 'b'.repeat(large);
  assert.equal(await kit.evaluate(shown.id, `"${text}".length`), large);
  // From it: a value of that size, and one of several times that, whole.
  for (const size of [large, 8 * large]) {
    const value = await kit.evaluate(shown.id, `"c".repeat(${size}) + "end"`);
    assert.equal(value.length, size + 3);
    assert.ok(value.endsWith('cend') && /^c+end$/.test(value.slice(-1000)), `a value of ${size} bytes, whole`);
  }
  shown.player.close();
});

test('a value larger than a message may be is refused with a reason, and the channel goes on', { skip }, async () => {
  const shown = support.openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await shown.next('loaded');
  await assert.rejects(kit.evaluate(shown.id, `"d".repeat(${65 << 20})`), /larger than/);
  assert.equal(await kit.evaluate(shown.id, '1 + 1'), 2, 'the next answer comes');
  shown.player.close();
});
