'use strict';
// Shared by the player's tests: a window in the desktop model, a player laid
// over its host view, and what its callback receives.
const fs = require('node:fs');
const path = require('node:path');
const kit = require('stageglass/testkit');

const identifier = 'Org.Example.Show';
kit.setBundleIdentifier(identifier);
const sg = require('stageglass');

const world = 'Lectern presentation input';
const ownURL = 'https://org.example.show/';
const inputSource = fs.readFileSync(path.join(__dirname, '..', '..', 'addon', 'input.js'), 'utf8');
const page = '<!doctype html><iframe src="https://video.example/embed"></iframe>';
const keys = '{"plain":{"ArrowRight":"next"},"primary":{}}';

// Creates a player over a new window's host view (or the given window).
// `events` collects each call of the callback: its `this`, its argument
// count and the parsed record.
function openPlayer({ win, width = 800, height = 600, flipped = false, frame = [10, 20, 300, 200], veiled = false,
  html = page, keysText = keys } = {}) {
  const window = win ?? kit.openWindow({ width, height, flipped });
  const calls = [];
  const before = new Set(kit.webViews());
  const player = sg.create(window.handle, html, frame, function callback(text) {
    'use strict';
    calls.push({ self: this, count: arguments.length, text });
  }, veiled, keysText, '/Applications');
  const made = kit.webViews().filter((id) => !before.has(id));
  if (made.length !== 1) throw new Error(`expected one new web view, found ${made.length}`);
  return { player, id: made[0], window, calls, events: () => calls.map((c) => JSON.parse(c.text)) };
}

// Events reach the callback on a later turn of the event loop.
function settle() {
  return new Promise((resolve) => setTimeout(() => setImmediate(resolve), 5));
}

function post(id, body, { mainFrame = true, name = 'presentation', inWorld = world } = {}) {
  return kit.postMessage(id, { world: inWorld, name, mainFrame, body });
}

module.exports = { kit, sg, world, ownURL, identifier, inputSource, page, keys, openPlayer, settle, post };
