'use strict';
// The open descriptors and memory stay as they were over tens of thousands
// of calls of each window, application, keyboard and menu function and of
// imageApps, each measured in a process of its own (see load-helpers for how
// many).
const test = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { assertSteady } = require('./load-helpers');
// The children, imageApps's among them, read a desktop of the test's own.
require('../../fixtures/apps-fixture').usePictureDesktop();


// Each call site answers or refuses in turn, so every path is repeated.
const cases = {
  hideFromAssistiveTechnology: `
    const kit = require('stageglass/testkit');
    const { hideFromAssistiveTechnology } = require('stageglass');
    const win = kit.openWindow({ width: 100, height: 100 });
    const nowhere = Buffer.alloc(8);
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        if (i % 3 === 0) hideFromAssistiveTechnology(win.handle);
        else if (i % 3 === 1) hideFromAssistiveTechnology(nowhere);
        else try { hideFromAssistiveTechnology('handle'); } catch {}
      }
    }`,
  presentationOptions: `
    const { presentationOptions } = require('stageglass');
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        try { presentationOptions([2 | 8, 8, 0, 'x', undefined][i % 5]); } catch {}
      }
    }`,
  forcedPreferences: `
    const kit = require('stageglass/testkit');
    const { forcedPreferences } = require('stageglass');
    kit.setManagedPreferencesFolder(process.env.LOAD_MANAGED);
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        if (i % 3 === 2) forcedPreferences(7);
        else forcedPreferences('org.example.load', ['AutoUpdate', 'Server', 'Missing', 3]);
      }
    }`,
  keysTyping: `
    const { keysTyping } = require('stageglass');
    const calls = [['a', 'us'], ['@', 'us'], ['é', 'fr'], ['o', 'us+dvorak'], ['x', 'no such layout'], ['a'], ['ab']];
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        try { keysTyping(...calls[i % calls.length]); } catch {}
      }
    }`,
  menuKeys: `
    const kit = require('stageglass/testkit');
    const { menuKeys } = require('stageglass');
    kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 },
      { title: 'Recent', submenu: [{ title: 'Clear', key: 'c', modifiers: 1 << 19 }] }] }]);
    function batch(start, size) {
      for (let i = start; i < start + size; i++) menuKeys();
    }`,
  // Each call replaces the callback; a transition is queued every call, so
  // the released channels have events in them.
  followMenus: `
    const kit = require('stageglass/testkit');
    const { followMenus } = require('stageglass');
    let heard = 0;
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        followMenus(() => { heard++; });
        if (i % 2 === 0) kit.beginMenuTracking(); else kit.endMenuTracking();
      }
      return new Promise((resolve) => setTimeout(resolve, 0));
    }`,
  imageApps: `
    const { imageApps } = require('stageglass');
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, (_, i) => imageApps(i)));
    }`,
};

// Forced preferences are read from files on every call: a managed folder of
// the test's own with two files, so that each call opens and reads them.
const managedBase = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-load-prefs-'));
const managed = path.join(managedBase, 'managed');
fs.mkdirSync(path.join(managed, 'org.example.load'), { recursive: true, mode: 0o755 });
fs.writeFileSync(path.join(managed, 'org.example.load', '10-site.json'), JSON.stringify({ AutoUpdate: false }));
fs.writeFileSync(path.join(managed, 'org.example.load', '20-more.json'), JSON.stringify({ Server: 'https://example.test/' }));
test.after(() => fs.rmSync(managedBase, { recursive: true, force: true }));

const env = { ...process.env, LOAD_MANAGED: managed };
// Started together, so the children measure in parallel, one per core at a time.
const results = Object.fromEntries(Object.entries(cases).map(([name, setup]) => [name, assertSteady(setup, { env })]));
// A failure is reported by its own test, not as an unhandled rejection.
for (const result of Object.values(results)) result.catch(() => {});

for (const name of Object.keys(cases)) {
  test(`calls of ${name} leave the open descriptors and memory as they were`, async (t) => {
    t.diagnostic(`${name}: ${(await results[name]).summary}`);
  });
}
