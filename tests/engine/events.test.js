'use strict';
// What a real page does reaches the callback: its frames load, its video
// plays, the user's keys and link clicks arrive, and every request the page
// makes of the window around it is refused or answered without a panel.
const test = require('node:test');
const assert = require('node:assert/strict');
const support = require('./support');

const skip = support.skipReason();

let server;
let kit;

test.before(async () => {
  if (skip) return;
  ({ kit } = await support.loadEngine());
  server = await support.startServer({
    '/embed': `<!doctype html><style>html,body{margin:0;background:#fff}</style>
      <video id=v src="/vp8.webm" autoplay muted loop playsinline width=320 height=240></video>
      <a id=https href="https://example.org/elsewhere" style="position:absolute;left:0;top:250px;width:200px;height:40px;display:block">https</a>
      <input id=text style="position:absolute;left:0;top:300px;width:200px;height:30px">
      <input id=range type=range style="position:absolute;left:0;top:340px;width:200px;height:30px">`,
    '/plain': '<!doctype html><p>nothing plays here',
  });
});

function framed(path = '/embed', extra = '') {
  return `<!doctype html><style>html,body{margin:0;background:rgb(0,128,255)}iframe{border:0;width:400px;height:400px;display:block}</style>
    <iframe id=f src="${server.origin}${path}"></iframe>${extra}`;
}

// Each case on both kinds of window a player is laid into.
for (const host of support.hostNames) {
  test(`a page whose iframe loads reports "loaded", and its video "playing" (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    await shown.next('playing');
    assert.ok(!shown.events.some((record) => record.event === 'failed'), 'no "failed" once an iframe loaded');
    const playing = await kit.evaluate(shown.id, `new Promise((resolve) => {
      const video = document.getElementById('f').contentDocument;
      resolve(video === null ? 'cross-origin' : 'same');
    })`);
    assert.equal(playing, 'cross-origin', 'the video runs in a frame of its own origin');
    shown.player.close();
    shown.endWindow();
  });
  test(`a page without an iframe reports "failed" when it finishes, and never "loaded" (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: '<!doctype html><p>no frame' });
    await shown.next('failed');
    assert.ok(!shown.events.some((record) => record.event === 'loaded'));
    shown.player.close();
    shown.endWindow();
  });
  test(`WebM plays with VP8, VP8 and Vorbis, VP9 and Opus (${host})`, { skip }, async () => {
    for (const video of ['vp8.webm', 'vp8-vorbis.webm', 'vp9-opus.webm']) {
      const html = `<!doctype html><video src="${server.origin}/${video}" autoplay muted playsinline></video>`;
      const shown = support.openPlayer({ host, html });
      await shown.next('playing');
      const state = await kit.evaluate(shown.id, `new Promise((resolve) => {
        const v = document.querySelector('video');
        const check = () => v.currentTime > 0 && v.videoWidth > 0 ? resolve([v.videoWidth, v.error]) : requestAnimationFrame(check);
        check();
      })`);
      assert.deepEqual(state, [320, null], `${video} decodes`);
      shown.player.close();
      shown.endWindow();
    }
  });
  test(`keys the record maps become commands; text fields keep theirs, range sliders do not (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    // Focus the page with a click where nothing is a link.
    support.click(shown.xid, [350, 100]);
    support.typeKey(shown, 'Right');
    assert.deepEqual(await shown.next('command'), { event: 'command', command: 'next', taken: true });

    support.click(shown.xid, [100, 315]);  // the text field inside the iframe
    support.typeKey(shown, 'Right');
    support.click(shown.xid, [100, 355]);  // the range slider
    support.typeKey(shown, 'Right');
    await shown.next('command');
    const commands = shown.events.filter((record) => record.event === 'command');
    assert.equal(commands.length, 2, 'the text field kept its key, the slider did not');
    shown.player.close();
    shown.endWindow();
  });
  test(`a click on an https link in the video frame is "link" and the frame stays (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    support.click(shown.xid, [50, 265]);
    assert.deepEqual(await shown.next('link'), { event: 'link', url: 'https://example.org/elsewhere', taken: true });
    const where = await kit.evaluate(shown.id, 'document.getElementById("f").src');
    assert.equal(where, `${server.origin}/embed`);
    assert.ok(!shown.events.some((record) => record.event === 'navigation-refused'));
    shown.player.close();
    shown.endWindow();
  });
  test(`a click on an http link of the main frame is refused (${host})`, { skip }, async () => {
    const link = '<a href="http://example.org/" style="position:absolute;left:450px;top:10px;width:150px;height:50px;display:block">http</a>';
    const shown = support.openPlayer({ host, html: framed('/embed', link) });
    await shown.next('loaded');
    support.click(shown.xid, [500, 30]);
    await shown.next('navigation-refused');
    assert.equal(await kit.evaluate(shown.id, 'location.href'), support.ownURL, 'the page stayed');
    shown.player.close();
    shown.endWindow();
  });
  test(`a page asking for a new window is refused (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    const opened = await kit.evaluate(shown.id, 'window.open("https://example.org/") === null');
    assert.equal(opened, true);
    await shown.next('new-window-refused');
    shown.player.close();
    shown.endWindow();
  });
  test(`alert, confirm and prompt are answered at once, without a panel (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    const answers = await kit.evaluate(shown.id, '[alert("a"), confirm("b"), prompt("c", "default")]');
    assert.deepEqual(answers, [null, false, null]);
    shown.player.close();
    shown.endWindow();
  });
  test(`the camera and the microphone are refused without asking (${host})`, { skip }, async () => {
    const shown = support.openPlayer({ host, html: framed() });
    await shown.next('loaded');
    const answer = await kit.evaluate(shown.id, `navigator.mediaDevices.getUserMedia({ video: true, audio: true })
      .then(() => 'granted', (error) => error.name)`);
    assert.equal(answer, 'NotAllowedError');
    shown.player.close();
    shown.endWindow();
  });
  test(`a file chooser is cancelled: no file is chosen (${host})`, { skip }, async () => {
    const chooser = '<input id=file type=file style="position:absolute;left:450px;top:10px;width:150px;height:50px">';
    const shown = support.openPlayer({ host, html: framed('/embed', chooser) });
    await shown.next('loaded');
    await kit.evaluate(shown.id, `window.chooserDone = new Promise((resolve) => {
      const input = document.getElementById('file');
      input.addEventListener('cancel', () => resolve('cancel'));
      input.addEventListener('change', () => resolve('change:' + input.files.length));
    }), 0`);
    support.click(shown.xid, [520, 35]);
    assert.equal(await kit.evaluate(shown.id, 'window.chooserDone'), 'cancel');
    shown.player.close();
    shown.endWindow();
  });
}

// Only the main frame's "drawn" loads the player, so its "loaded" tells
// which frame the engine said a message came from. A same-origin frame's
// window, reached from the main frame's input world, is that frame's own
// input world.
test('each message is told as its own frame\'s, whatever its body says', { skip }, async () => {
  const { inputWorld: world, messageHandler: name } = kit.playerNames();
  const shown = support.openPlayer({ html: '<!doctype html><iframe id=f srcdoc="<p>inner"></iframe>' });
  await shown.next('loaded');
  const post = (from, body) => shown.evaluate(`(() => {
    const frame = ${from === 'sub' ? "document.getElementById('f').contentWindow" : 'window'};
    frame.webkit.messageHandlers[${JSON.stringify(name)}].postMessage(${JSON.stringify(body)});
    return 0;
  })()`, { world });
  // A frame's messages come in the order they were posted: a command after
  // the others says that they have all been heard.
  const heard = async (fence) => {
    await post('main', fence);
    assert.equal((await shown.next('command')).command, fence);
  };
  const bodies = [{ event: 'drawn' }, { mainFrame: true, body: { event: 'drawn' } }];
  for (const body of bodies) {
    shown.step(`a subframe's ${JSON.stringify(body)}`);
    await post('sub', body);
    await heard(`after ${JSON.stringify(body)}`);
    assert.ok(!shown.events.some((record) => record.event === 'loaded' && !record.taken),
      `a subframe's ${JSON.stringify(body)} loads nothing`);
  }
  shown.step('a subframe\'s command');
  await post('sub', 'from the subframe');
  assert.equal((await shown.next('command')).command, 'from the subframe');
  shown.step('the main frame\'s "drawn"');
  await post('main', { event: 'drawn' });
  await shown.next('loaded');
  shown.player.close();
  shown.endWindow();
});
