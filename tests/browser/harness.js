'use strict';
// Runs the player's input script in headless Chromium, which stands in for the
// player's web view: the script goes in at document start, into every frame,
// in an isolated world of its own. In that world alone a DevTools binding
// backs the message handler the script posts to, and the binding reports the
// execution context that called it, so each message is known to come from
// the main frame or from a subframe without the script saying so. Clicks and
// keys are real input events dispatched through DevTools, trusted as a user's.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const inputSource = fs.readFileSync(path.join(root, 'addon', 'input.js'), 'utf8');

// The user script the addon makes from a keys text: the keys record as a
// block-scoped constant ahead of the script, each on lines of their own.
function wrapInputScript(keysText) {
  return `{const keys=(\n${keysText}\n);\n${inputSource}\n}`;
}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Debian's chromium, from STAGEGLASS_CHROMIUM when set, else from PATH.
// Answers { path } or { reason } for a test's skip.
function findChromium() {
  const setting = process.env.STAGEGLASS_CHROMIUM;
  if (setting) {
    return isExecutableFile(setting)
      ? { path: setting }
      : { reason: `STAGEGLASS_CHROMIUM is ${setting}, which is not an executable file` };
  }
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder || '.', 'chromium');
    if (folder && isExecutableFile(candidate)) return { path: candidate };
  }
  return { reason: 'chromium is not on PATH (install Debian\'s chromium package or set STAGEGLASS_CHROMIUM)' };
}

const chromium = findChromium();

const flags = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The test's own server is the only host there is: a link that a test
  // lets through cannot reach any other.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

function launch() {
  const { chromium: browserType } = require('playwright-core');
  return browserType.launch({ executablePath: chromium.path, args: flags, headless: true, timeout: 30_000 });
}

// A short tone as 8-bit mono PCM, enough for a media element to start playing
// without any codec beyond WAV.
function toneWav(seconds = 3, rate = 8000) {
  const samples = seconds * rate;
  const wav = Buffer.alloc(44 + samples);
  wav.write('RIFF', 0, 'latin1');
  wav.writeUInt32LE(36 + samples, 4);
  wav.write('WAVEfmt ', 8, 'latin1');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // one channel
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write('data', 36, 'latin1');
  wav.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; i += 1) wav[44 + i] = 128 + Math.round(32 * Math.sin(i / 4));
  return wav;
}

const fixtures = {
  '/tone.wav': { type: 'audio/wav', body: toneWav() },
  '/picture.svg': {
    type: 'image/svg+xml',
    body: '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>',
  },
};

// What the page's own scripts see: capture listeners on the window, added by
// the page after the input script's, so an event the script consumes never
// reaches them. Each entry is "type:key" or "type:target id".
const pageRecorder = `<script>
window.seen = [];
for (const type of ['keydown', 'click', 'auxclick']) {
  addEventListener(type, (event) => {
    seen.push(type + ':' + (type === 'keydown' ? event.key : event.target.id || event.target.nodeName));
    // Nothing the test lets through may open a tab or leave the page unasked.
    if (type === 'auxclick' || event.target.closest?.('[data-stay]')) event.preventDefault();
  }, true);
}
</script>`;

// Serves `pages` (path to HTML text, or to { type, body }) and the shared
// fixtures on 127.0.0.1. `requests` lists every path asked for.
async function serve(pages) {
  const all = { ...fixtures, ...pages };
  const requests = [];
  const server = http.createServer((request, response) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    requests.push(pathname);
    const page = Object.hasOwn(all, pathname) ? all[pathname] : undefined;
    if (page === undefined) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not here');
      return;
    }
    const { type = 'text/html; charset=utf-8', body } = typeof page === 'string' ? { body: page } : page;
    response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const world = 'presentation input';
const binding = 'presentationBinding';

// The host's side of the handler, in the isolated world only. Each message
// carries the number of animation frames its document had seen when it was
// posted, so a test can tell how many frames lay between two messages.
const prelude = `(() => {
  const post = globalThis.${binding};
  let tick = 0;
  const count = () => { tick += 1; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  window.webkit = { messageHandlers: { presentation: {
    postMessage(body) { post(JSON.stringify({ body, tick })); },
  } } };
})();`;

const defaultKeys = JSON.stringify({
  plain: { ArrowRight: 'next', ArrowLeft: 'previous', ' ': 'pause', B: 'blackout', q: 5 },
  primary: { ArrowRight: 'last' },
});

// Opens `url` in a fresh browser context with the input script made from
// `keys` (a keys text). Messages are { frame: 'main' | 'sub', frameId, body,
// tick }, in the order they were posted.
async function openPlayer(browser, url, { keys = defaultKeys } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const mainFrameId = frameTree.frame.id;

  const contexts = new Map();
  const messages = [];
  const errors = [];
  const flushes = new Map();
  const frameOf = (contextId) => {
    const frameId = contexts.get(contextId)?.auxData?.frameId;
    return { frame: frameId === mainFrameId ? 'main' : 'sub', frameId };
  };
  cdp.on('Runtime.executionContextCreated', ({ context: created }) => contexts.set(created.id, created));
  cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => contexts.delete(executionContextId));
  cdp.on('Runtime.executionContextsCleared', () => contexts.clear());
  cdp.on('Runtime.exceptionThrown', ({ exceptionDetails }) => {
    const contextId = exceptionDetails.executionContextId;
    if (contexts.get(contextId)?.name !== world) return;
    errors.push({ ...frameOf(contextId), text: exceptionDetails.exception?.description ?? exceptionDetails.text });
  });
  cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
    if (name !== binding) return;
    const posted = JSON.parse(payload);
    if ('flush' in posted) {
      flushes.get(posted.flush)?.();
      return;
    }
    messages.push({ ...frameOf(executionContextId), body: posted.body, tick: posted.tick });
  });
  await cdp.send('Runtime.enable');
  await cdp.send('Page.enable');
  await cdp.send('Runtime.addBinding', { name: binding, executionContextName: world });
  for (const source of [prelude, wrapInputScript(keys)]) {
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source, worldName: world, runImmediately: true });
  }
  await page.goto(url);

  let flushCount = 0;
  const player = {
    page,
    cdp,
    messages,
    errors,
    // Bodies of the messages from one kind of frame, or from all.
    bodies(frame) {
      return messages.filter((message) => frame === undefined || message.frame === frame).map((message) => message.body);
    },
    // Resolves once every message posted before the call has arrived: a
    // marker sent down the same channel from the main frame's isolated world
    // comes in behind them.
    async flush() {
      const contextId = [...contexts.values()].findLast(
        (known) => known.name === world && known.auxData?.frameId === mainFrameId).id;
      const marker = ++flushCount;
      const arrived = new Promise((resolve) => flushes.set(marker, resolve));
      await cdp.send('Runtime.evaluate', { contextId, expression: `${binding}(JSON.stringify({ flush: ${marker} }))` });
      await arrived;
      flushes.delete(marker);
    },
    // Waits until `predicate(messages)` holds.
    async waitFor(predicate, what, timeout = 10_000) {
      const deadline = Date.now() + timeout;
      while (!predicate(messages)) {
        if (Date.now() > deadline) {
          assert.fail(`timed out waiting for ${what}; messages: ${JSON.stringify(messages)}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    },
    // What the page's own listeners saw in the frame.
    seen(frame = page.mainFrame()) {
      return frame.evaluate(() => window.seen);
    },
    close: () => context.close(),
  };
  return player;
}

// Launches one browser and serves `pages` for the tests of one file. Returns
// an object whose `browser` and `origin` are set once `start` has run.
function browserSuite(pages) {
  const suite = {
    browser: null,
    server: null,
    get origin() {
      return suite.server.origin;
    },
    async start() {
      suite.server = await serve(pages);
      suite.browser = await launch();
    },
    async stop() {
      await suite.browser?.close();
      await suite.server?.close();
    },
    open: (pathname, options) => openPlayer(suite.browser, suite.server.origin + pathname, options),
  };
  return suite;
}

module.exports = { chromium, wrapInputScript, browserSuite, pageRecorder, binding };
