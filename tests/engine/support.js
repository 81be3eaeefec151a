'use strict';
// What the real engine's tests share: a display server of their own, a
// local https server whose certificate the engine trusts, test videos made
// with GStreamer, trusted input with xdotool, players over real windows,
// and a small PNG reader for snapshots.
//
// Load this before anything that loads the addon: the engine is chosen once
// per process, when the addon registers, and needs the display by then.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const build = require('../../build-folder');
const root = path.join(__dirname, '..', '..');

const { have, displayMissing, startDisplay } = require('../../fixtures/engine-display');

// Why these tests cannot run here, or false.
function skipReason() {
  if (process.platform !== 'linux') return 'the real engine runs on Linux only';
  const noDisplay = displayMissing();
  if (noDisplay) return noDisplay;
  if (!fs.existsSync(path.join(build, 'stageglass-engine'))) return `the engine helper is not built (${build}/stageglass-engine)`;
  for (const tool of ['xdotool', 'gst-launch-1.0', 'openssl']) {
    if (!have(tool)) return `${tool} is not installed (scripts/install-deps installs it)`;
  }
  return false;
}

let kit;
let sg;

// Starts the display and loads the test kit and the addon on the engine.
async function loadEngine() {
  const { display } = await startDisplay();
  process.env.DISPLAY = display;
  process.env.STAGEGLASS_WEB_ENGINE = 'webkit';
  // A stand-in camera and microphone, so a page's request for them reaches
  // the player's refusal.
  process.env.STAGEGLASS_ENGINE_MOCK_CAPTURE = '1';
  kit = require('stageglass/testkit');
  kit.setBundleIdentifier('Org.Example.Show');
  sg = require('stageglass');
  await measurePatience();
  return { kit, sg, display };
}

// How long a wait may take before it fails instead of hanging: a multiple
// of how long this machine takes to start the engine and load a page, now.
let patience = Infinity;
async function measurePatience() {
  const started = Date.now();
  const probe = openPlayer({ html: '<!doctype html><iframe src="about:blank"></iframe>' });
  await probe.next('loaded');
  probe.player.close();
  const firstLoad = Math.max(Date.now() - started, 50);
  patience = 100 * firstLoad;
  questionEvery = Math.max(1000, 5 * firstLoad);
  silence = Math.max(10_000, 20 * firstLoad);
}

// A page that no longer runs its scripts sends nothing more, and a wait on
// it would last its whole patience: a long wait asks each watched page a
// question (the script `0`) every `questionEvery` ms, and ends once one has
// gone unanswered for `silence` ms. Both scale with the first load.
let questionEvery = Infinity;
let silence = Infinity;

// The players opened in this process, newest last: a wait that names none
// tells what the newest ones heard.
const opened = [];
// How many of a player's latest events and steps a failed wait shows.
const recentCount = 12;

// When something happened, in ms since this process started: the times of
// the players' events and of the server's requests read on one clock.
const now = () => Math.round(performance.now());

// What a player heard last, one line each, with when, its current step, and
// what the engine says of its web view.
function story(shown) {
  const lines = [`player ${shown.number} (web view ${shown.id})${shown.currentStep ? `, at "${shown.currentStep}"` : ''}:`];
  try {
    const state = kit.webView(shown.id);
    if (state) lines.push(`  web view: loading ${state.loading}, content process ${state.contentProcess}`);
    else lines.push('  web view: gone');
  } catch (error) {
    lines.push(`  web view: not read (${error.message})`);
  }
  if (shown.recent.length === 0) lines.push('  heard nothing');
  for (const { at, record, step } of shown.recent) {
    if (step !== undefined) lines.push(`  ${at} ms  -- ${step}`);
    else {
      const { event, taken, ...rest } = record;
      lines.push(`  ${at} ms  ${event}${Object.keys(rest).length ? ` ${JSON.stringify(rest)}` : ''}`);
    }
  }
  return lines.join('\n');
}

// Whether a player's page still answers: an evaluation's time, or that none
// came within a while (and what its web processes' main threads are doing).
async function probe(shown) {
  const started = now();
  const limit = 2000;
  let asked;
  try {
    asked = kit.evaluate(shown.id, '0');
  } catch (error) {
    return `player ${shown.number}'s page: not asked (${error.message})`;
  }
  let timer;
  const answered = await Promise.race([
    asked.then(() => `answered in ${now() - started} ms`, (error) => `refused (${error.message})`),
    new Promise((resolve) => { timer = setTimeout(() => resolve(null), limit); }),
  ]).finally(() => clearTimeout(timer));
  if (answered) return `player ${shown.number}'s page: an evaluation ${answered}`;
  const threads = webProcessPids().map((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return `web process ${pid}: state ${fields[0]}, ${fs.readFileSync(`/proc/${pid}/wchan`, 'utf8') || 'running'}, cpu ${Number(fields[11]) + Number(fields[12])} ticks`;
    } catch {
      return `web process ${pid}: gone`;
    }
  });
  return [`player ${shown.number}'s page: no answer to an evaluation within ${limit} ms`, ...threads].join('\n');
}

// The engine's processes and what the players heard, for a failed wait.
function context(players) {
  const told = players.length > 0 ? players : opened.slice(-2);
  const helpers = helperPids();
  const lines = [`now ${now()} ms (ms since this process started, at ${Math.round(performance.timeOrigin)} ms of the wall clock); engine helper: ${helpers.length ? `pid ${helpers.join(', ')}, ${webProcessPids().length} web process(es)` : 'none running'}`,
    ...told.map(story)];
  if (served.length > 0) lines.push('the https server, last:', ...served.map(({ at, text }) => `  ${at} ms  ${text}`));
  return lines.join('\n');
}

// Settles with what `start` gives, or fails: at once when a watched player
// hears an event that `hopeless(shown, record)` names a reason for, or once
// `patience` has gone by. The error names what did not come, why, and what
// each watched player heard last; an error `start` rejects with gains the
// same. `start(resolve, reject)` may return what ends its own watching. A
// test waiting keeps the process alive, though a player does not.
function waitFor(what, { players = [], hopeless = () => null }, start) {
  return new Promise((resolve, reject) => {
    const began = Date.now();
    const stops = [];
    const asked = new Map();  // player -> when its unanswered question went
    const keep = setInterval(() => {}, 1000);
    const questions = Number.isFinite(questionEvery) && players.length > 0 ? setInterval(() => {
      for (const shown of players) {
        const since = asked.get(shown);
        if (since !== undefined) {
          if (now() - since >= silence) giveUp(`did not come: player ${shown.number}'s page has left a question unanswered for ${now() - since} ms (its scripts no longer run)`);
          continue;
        }
        let question;
        try {
          question = kit.evaluate(shown.id, '0');
        } catch {
          continue;  // no page to ask
        }
        asked.set(shown, now());
        question.then(() => asked.delete(shown), () => asked.delete(shown));
      }
    }, questionEvery) : undefined;
    stops.push(() => clearInterval(questions));
    let timer;
    let done = false;
    const finish = (settle, value) => {
      if (done) return;
      done = true;
      clearInterval(keep);
      clearTimeout(timer);
      for (const stop of stops) stop();
      settle(value);
    };
    // Giving up asks the watched pages for an answer first (its time, or
    // that none came), so the error also says whether they still run.
    let givingUp = false;
    const giveUp = (why) => {
      if (done || givingUp) return;
      givingUp = true;
      clearTimeout(timer);
      const said = `${what} ${why}\n${context(players)}`;
      Promise.all(players.map(probe)).catch((error) => [`(the pages were not asked: ${error.message})`])
        .then((answers) => finish(reject, new Error([said, ...answers].join('\n'))));
    };
    for (const shown of players) {
      stops.push(shown.listen((record) => {
        const why = hopeless(shown, record);
        if (why) giveUp(`did not come: player ${shown.number} heard "${record.event}" ${Date.now() - began} ms into the wait${why === true ? '' : ` (${why})`}`);
      }));
    }
    if (Number.isFinite(patience)) {
      timer = setTimeout(() => giveUp(`did not come within ${patience} ms (100 times this machine's first page load)`), patience);
    }
    // Once given up, the wait's own outcome no longer counts.
    const stop = start((value) => { if (!givingUp) finish(resolve, value); }, (error) => {
      if (givingUp) return;
      if (error instanceof Error && !done) error.message += `\n(while waiting for ${what})\n${context(players)}`;
      finish(reject, error);
    });
    if (stop) {
      if (done) stop();
      else stops.push(stop);
    }
  });
}

// An event the player was not to hear stops every wait on it (its end,
// "terminated", always is one); a frame that loaded stops a wait for
// "failed", which can no longer come. ("failed" may come before "loaded":
// the page can finish before it adds its first frame.)
function endsWait(name) {
  return (shown, record) => {
    if (record.event === name) return null;
    if (shown.unexpected.includes(record.event)) return true;
    if (name === 'failed' && record.event === 'loaded') return 'a frame loaded: the page cannot fail now';
    return null;
  };
}
const ended = (shown, record) => shown.unexpected.includes(record.event);

// Rejects once `patience` has gone by, or when one of `players` hears what
// it was not to (its end, "terminated", always);
// `what` says what did not come.
function withPatience(promise, what, players = []) {
  return waitFor(what, { players, hopeless: ended }, (resolve, reject) => { promise.then(resolve, reject); });
}

const ownURL = 'https://org.example.show/';

// Test media, made once per process in a scratch folder.
let scratch;
function scratchFolder() {
  if (scratch === undefined) {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-engine-'));
    process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
  }
  return scratch;
}

function makeVideo(name, pipeline) {
  const file = path.join(scratchFolder(), name);
  if (!fs.existsSync(file)) {
    execFileSync('gst-launch-1.0', ['-q', ...pipeline.split(' ').map((part) => part.replace('$OUT', file))]);
  }
  return fs.readFileSync(file);
}

const videos = {
  // Looping test pictures long enough to watch their time move.
  'vp8.webm': () => makeVideo('vp8.webm', 'videotestsrc num-buffers=300 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! webmmux ! filesink location=$OUT'),
  'vp8-vorbis.webm': () => makeVideo('vp8-vorbis.webm', 'webmmux name=m ! filesink location=$OUT videotestsrc num-buffers=150 ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! m. audiotestsrc num-buffers=250 ! audioconvert ! vorbisenc ! m.'),
  'vp9-opus.webm': () => makeVideo('vp9-opus.webm', 'webmmux name=m ! filesink location=$OUT videotestsrc num-buffers=150 ! video/x-raw,width=320,height=240,framerate=30/1 ! vp9enc deadline=1 ! m. audiotestsrc num-buffers=250 ! audioconvert ! audioresample ! opusenc ! m.'),
};

// What the https servers saw last (requests, answers, connections that
// failed), for a failed wait.
const served = [];
function serverSaw(text) {
  served.push({ at: now(), text });
  if (served.length > 3 * recentCount) served.shift();
}

// An https server on the loopback address with a certificate made for it,
// which the engine is told to trust. `pages` maps a path to HTML text or to
// { type, body, delay }: a page with a delay (ms) is answered that much later,
// as a slow server would.
async function startServer(pages) {
  const folder = scratchFolder();
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  if (!fs.existsSync(cert)) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  }
  // Made before the first request: a server busy encoding is one a media
  // loader may give up on.
  for (const make of Object.values(videos)) make();
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (request, response) => {
    const url = new URL(request.url, 'https://127.0.0.1');
    requests.push(url.pathname + url.search);
    const asked = `${request.method} ${url.pathname}${url.search}${request.headers.range ? ` (${request.headers.range})` : ''}`;
    serverSaw(asked);
    response.on('finish', () => serverSaw(`answered ${asked}: ${response.statusCode}`));
    response.on('close', () => { if (!response.writableFinished) serverSaw(`cut off ${asked}`); });
    const video = videos[url.pathname.slice(1)];
    const page = pages[url.pathname];
    if (video) {
      const body = video();
      const range = /bytes=(\d+)-(\d*)/.exec(request.headers.range ?? '');
      if (range) {
        const start = Number(range[1]);
        const end = range[2] ? Number(range[2]) : body.length - 1;
        response.writeHead(206, { 'content-type': 'video/webm', 'accept-ranges': 'bytes',
          'content-range': `bytes ${start}-${end}/${body.length}`, 'content-length': end - start + 1 });
        response.end(body.subarray(start, end + 1));
      } else {
        response.writeHead(200, { 'content-type': 'video/webm', 'accept-ranges': 'bytes', 'content-length': body.length });
        response.end(body);
      }
      return;
    }
    if (page === undefined) {
      response.writeHead(404).end();
      return;
    }
    const { type = 'text/html', body, delay = 0 } = typeof page === 'string' ? { body: page } : page;
    const answer = () => response.writeHead(200, { 'content-type': type }).end(body);
    if (delay > 0) setTimeout(answer, delay);
    else answer();
  });
  server.on('tlsClientError', (error) => serverSaw(`TLS error: ${error.code ?? error.message}`));
  server.on('clientError', (error) => serverSaw(`client error: ${error.code ?? error.message}`));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  const origin = `https://127.0.0.1:${server.address().port}`;
  kit.allowCertificate('127.0.0.1', fs.readFileSync(cert, 'utf8'));
  return { origin, requests, server };
}

// The two kinds of window a player is laid into, each made `width` by
// `height`: a model window's host view (shown in a window the engine makes),
// and an application's own X11 window, as an Electron application hands it
// over. Each gives the handle for create and the X11 window the view shows
// in, whose top-left space the frames are in.
const hostKinds = {
  model: ({ width, height }) => {
    const window = kit.openWindow({ width, height, flipped: true });
    return { handle: window.handle, xid: kit.nativeWindow(window.window), window, end: () => kit.closeWindow(window.window) };
  },
  application: ({ width, height }) => {
    const app = kit.x11Window({ width, height });
    return { handle: app.handle, xid: app.xid, window: null, end: () => kit.destroyX11Window(app.xid) };
  },
};

// Both kinds of host, for tests that run on each.
const hostNames = Object.keys(hostKinds);

// A window of the named kind, to lay several players into.
function makeHost(kind, { width = 640, height = 480 } = {}) {
  return { kind, ...hostKinds[kind]({ width, height }) };
}

// A player over a new window (a model window's host view unless `host`
// names the other kind; `host` may also be one made by `makeHost`, and `win`
// or `handle` give the one to use). Its events are collected; `next(name)`
// resolves with the first event of that name not yet taken, and fails at
// once when the player hears one of `unexpected` (its end, "terminated",
// unless a test adds more) or, waiting for "failed", "loaded".
// `step(text)` names what the test does now: a failed wait says it, with
// the last events heard.
function openPlayer({ width = 640, height = 480, frame = [0, 0, 640, 480], html, veiled = false,
  keys = '{"plain":{"ArrowRight":"next"},"primary":{"ArrowRight":"primary-next"}}', win, host = 'model', handle,
  unexpected = [] } = {}) {
  let made;
  if (handle) made = { kind: 'application', handle, xid: null, window: null, end: () => {} };
  else if (win) made = { kind: 'model', handle: win.handle, xid: kit.nativeWindow(win.window), window: win, end: () => kit.closeWindow(win.window) };
  else if (typeof host === 'object') made = host;
  else made = { kind: host, ...hostKinds[host]({ width, height }) };
  const window = made.window;
  const before = new Set(kit.webViews());
  const events = [];
  const recent = [];
  const listeners = new Set();
  const remember = (entry) => {
    recent.push({ at: now(), ...entry });
    if (recent.length > recentCount) recent.shift();
  };
  const player = sg.create(made.handle, html, frame, (text) => {
    const record = JSON.parse(text);
    events.push(record);
    remember({ record });
    for (const listener of [...listeners]) listener(record);
  }, veiled, keys, '/Applications');
  const fresh = kit.webViews().filter((id) => !before.has(id));
  if (fresh.length !== 1) throw new Error(`expected one new web view, found ${fresh.length}`);
  const shown = { player, id: fresh[0], window, host: made, xid: made.xid, handle: made.handle, endWindow: made.end, events,
    number: opened.length + 1, recent, currentStep: null, unexpected: ['terminated', ...unexpected] };
  shown.listen = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  // An evaluation in its page (kit.evaluate's arguments after the id), which
  // fails as a wait does.
  shown.evaluate = (source, options) => withPatience(kit.evaluate(shown.id, source, options),
    `the answer to ${JSON.stringify(source.length > 60 ? `${source.slice(0, 57)}...` : source)}${shown.currentStep ? ` (${shown.currentStep})` : ''}`,
    [shown]);
  shown.step = (text) => {
    shown.currentStep = text;
    remember({ step: text });
  };
  shown.next = (name, test = () => true) => {
    const what = `the event "${name}"${shown.currentStep ? ` (${shown.currentStep})` : ''}`;
    const wanted = (record) => record.event === name && !record.taken && test(record);
    const found = events.find(wanted);
    if (found) {
      found.taken = true;
      return Promise.resolve(found);
    }
    const hopeless = endsWait(name);
    return waitFor(what, { players: [shown], hopeless }, (resolve, reject) => {
      // Nothing comes after a player's end.
      if (name !== 'terminated' && events.some((record) => record.event === 'terminated')) {
        reject(new Error(`player ${shown.number} had already heard "terminated"`));
        return undefined;
      }
      return shown.listen((record) => {
        if (!wanted(record)) return;
        record.taken = true;
        resolve(record);
      });
    });
  };
  opened.push(shown);
  return shown;
}

// Resolves once the engine has applied everything asked of it before: the
// channel keeps order, and an evaluation is answered after what came first.
function applied(shown) {
  return shown.evaluate ? shown.evaluate('0') : kit.evaluate(shown.id, '0');
}

// Resolves once `condition()` holds, polling on each turn of a short timer;
// it gives up after `patience`, or at once when one of `players` hears what
// it was not to (its end, "terminated", always). `what`
// names the state awaited in the error.
function until(condition, { what = 'the awaited state', players = [] } = {}) {
  let given = false;
  return waitFor(what, { players, hopeless: ended }, (resolve, reject) => {
    const polled = (async () => {
      while (!given) {
        const value = await condition();
        if (value) return value;
        await new Promise((wake) => setTimeout(wake, 20));
      }
      return undefined;
    })();
    polled.then(resolve, reject);
  }).finally(() => { given = true; });
}

function xdotool(...args) {
  execFileSync('xdotool', args.map(String), { env: { ...process.env }, stdio: 'ignore' });
}

// A real click at a point of the window's top-left space.
// The pointer comes from a pixel away, as a hand's would, so the toolkit
// sees it enter whatever is now under it.
function click(xid, [x, y], button = 1) {
  xdotool('mousemove', '--window', xid, x + 1, y + 1);
  xdotool('mousemove', '--window', xid, x, y);
  xdotool('click', button);
}

function key(xid, name) {
  xdotool('windowfocus', xid);
  xdotool('key', name);
}

// A key typed after a click on the player's view. A model window's real
// window is given the focus first (there is no window manager to do it);
// in an application's window the click itself gave the view the focus,
// and focusing the application's window would take it away again.
function typeKey(shown, name) {
  if (shown.host.kind === 'model') xdotool('windowfocus', shown.xid);
  xdotool('key', name);
}

// Processes whose parent is `pid`, with their command names.
function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      if (Number(fields[1]) === pid && fields[0] !== 'Z') found.push({ pid: Number(entry), name });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function helperPids(parent = process.pid) {
  return children(parent).filter((child) => child.name.startsWith('stageglass-engi')).map((child) => child.pid);
}

function webProcessPids() {
  return helperPids().flatMap((pid) => children(pid)).filter((child) => child.name.startsWith('WebKitWebProces')).map((child) => child.pid);
}

// The pixels of an 8-bit RGB or RGBA PNG, as { width, height, pixel(x, y) }.
function readPng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('only 8-bit, non-interlaced PNGs are read');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error(`PNG colour type ${body[9]} is not read`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return {
    width, height,
    pixel: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + channels)],
  };
}

module.exports = { root, build, skipReason, startDisplay, loadEngine, startServer, hostKinds, hostNames, makeHost, openPlayer, applied, until, withPatience, click, key, typeKey, xdotool,
  children, helperPids, webProcessPids, readPng, ownURL, videos, get kit() { return kit; }, get sg() { return sg; } };
