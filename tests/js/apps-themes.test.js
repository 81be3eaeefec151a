'use strict';
// How imageApps finds icons in the themes: folders by their type, the themes'
// own caches, the theme the user chose, and a theme far larger than the
// applications that use it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runIsolated } = require('./helpers');
const {
  Desktop, imageAppsScript, readPng, solidPng, solidSvg, stripedSvg, colours, hicolorFolders,
} = require('../../fixtures/apps-fixture');

function answer(desktop, body = 'return { apps: await sg.imageApps() };') {
  const { json, stderr } = runIsolated(imageAppsScript(body), { env: desktop.env });
  assert.ok(json && !json.error, json?.error ?? stderr);
  return json;
}

function iconOf(apps, name) {
  const app = apps.find((candidate) => candidate.name === name);
  assert.ok(app, `${name} is listed`);
  assert.ok(app.icon, `${name} has an icon`);
  return readPng(Buffer.from(app.icon, 'base64'));
}

test('each folder is matched to the size by its own type: Fixed, Scalable, Threshold', async (t) => {
  // Two folders each hold the icon in a colour of their own; the one the
  // rules pick at 32 pixels shows.
  const cases = [
    {
      title: 'a Scalable folder spanning 32 beats a 16 pixel picture beside it, and its SVG is drawn at 32',
      folders: [{ subdir: '16x16/apps', size: 16, type: 'Fixed' }, { subdir: 'scalable/apps', size: 128, type: 'Scalable', minSize: 16, maxSize: 256 }],
      files: [['16x16/apps/pic.png', solidPng(16, 16, colours.green)], ['scalable/apps/pic.svg', stripedSvg(32, [colours.red, colours.blue])]],
      striped: [colours.red, colours.blue],
    },
    {
      title: 'a Fixed folder of 32 beats the nearer-listed Fixed folder of 48',
      folders: [{ subdir: '48x48/apps', size: 48, type: 'Fixed' }, { subdir: '32x32/apps', size: 32, type: 'Fixed' }],
      files: [['48x48/apps/pic.png', solidPng(48, 48, colours.green)], ['32x32/apps/pic.png', solidPng(32, 32, colours.magenta)]],
      colour: colours.magenta,
    },
    {
      title: 'a Threshold folder of 30 (within 2 of 32) matches; a Fixed folder of 30 would not',
      folders: [{ subdir: '48x48/apps', size: 48, type: 'Fixed' }, { subdir: '30x30/apps', size: 30, type: 'Threshold' }],
      files: [['48x48/apps/pic.png', solidPng(48, 48, colours.green)], ['30x30/apps/pic.png', solidPng(30, 30, colours.cyan)]],
      colour: colours.cyan,
    },
    {
      title: 'with no folder matching, a larger size scaled down wins over a nearer smaller one: Fixed 48 (16 away) over Fixed 30 (2 away)',
      folders: [{ subdir: '48x48/apps', size: 48, type: 'Fixed' }, { subdir: '30x30/apps', size: 30, type: 'Fixed' }],
      files: [['48x48/apps/pic.png', solidPng(48, 48, colours.green)], ['30x30/apps/pic.png', solidPng(30, 30, colours.yellow)]],
      colour: colours.green,
    },
    {
      title: 'of two larger sizes, the nearer wins: Fixed 48 over Fixed 64',
      folders: [{ subdir: '64x64/apps', size: 64, type: 'Fixed' }, { subdir: '48x48/apps', size: 48, type: 'Fixed' }, { subdir: '24x24/apps', size: 24, type: 'Fixed' }],
      files: [['64x64/apps/pic.png', solidPng(64, 64, colours.green)], ['48x48/apps/pic.png', solidPng(48, 48, colours.cyan)], ['24x24/apps/pic.png', solidPng(24, 24, colours.yellow)]],
      colour: colours.cyan,
    },
    {
      title: 'a Scalable folder that stops short of 32 is only as near as its MaxSize',
      folders: [{ subdir: 'scalable/apps', size: 16, type: 'Scalable', minSize: 8, maxSize: 24 }, { subdir: '36x36/apps', size: 36, type: 'Fixed' }],
      files: [['scalable/apps/pic.svg', solidSvg(colours.green)], ['36x36/apps/pic.png', solidPng(36, 36, colours.orange)]],
      colour: colours.orange,
    },
  ];
  for (const c of cases) {
    await t.test(c.title, (tt) => {
      const desktop = new Desktop();
      tt.after(() => desktop.remove());
      desktop.addTheme('home', 'Fixture', { folders: c.folders });
      desktop.setUserTheme('Fixture');
      for (const [file, contents] of c.files) desktop.addIcon('home', `Fixture/${file}`, contents);
      desktop.addEntry({ id: 'pic', name: 'Pic', icon: 'pic' });
      desktop.writeMimeCaches();
      const png = iconOf(answer(desktop).apps, 'Pic');
      if (c.striped) {
        // One-pixel columns, crisp: the SVG itself drawn at 32, not the 16
        // pixel picture blown up.
        for (let x = 0; x < 32; x++) assert.deepEqual(png.pixel(x, 16), c.striped[x % 2], `column ${x}`);
      } else {
        assert.deepEqual(png.pixel(16, 16), c.colour);
      }
    });
  }
});

test('a theme\'s icon-theme.cache names its files while it is newer than its folder', (t) => {
  const desktop = new Desktop();
  t.after(() => desktop.remove());
  desktop.addTheme('home', 'Fixture', { folders: hicolorFolders });
  desktop.setUserTheme('Fixture');
  // Several names, so the cache's hash table is walked for more than one.
  // (GTK's writer refuses names beyond ASCII, so those never reach a cache.)
  const names = [...Array.from({ length: 12 }, (_, i) => `org.example.Painter-${i}`), 'paint_brush', 'Mixed.Case-Name'];
  for (const [i, name] of names.entries()) {
    desktop.addIcon('home', `Fixture/48x48/apps/${name}.png`, solidPng(48, 48, colours.green));
    desktop.addEntry({ id: `org.example.Painter${i}`, name: `Painter ${i}`, icon: name });
  }
  desktop.writeMimeCaches();
  if (!desktop.writeIconCache('home', 'Fixture')) return t.skip('needs gtk-update-icon-cache (scripts/install-deps installs it)');
  const theme = path.join(desktop.dataHome, 'icons', 'Fixture');
  const cached = fs.statSync(path.join(theme, 'icon-theme.cache')).mtime;
  // Icons of the size asked for, added after the cache, with the folder's
  // time put back: the cache does not name them, so they are not used.
  for (const name of names) desktop.addIcon('home', `Fixture/32x32/apps/${name}.png`, solidPng(32, 32, colours.red));
  fs.utimesSync(theme, cached, new Date(cached.getTime() - 1000));
  const script = JSON.stringify(theme);
  const json = answer(desktop, `
    const fs = require('node:fs');
    const cachedAnswer = await sg.imageApps();
    // The folder changes after its cache: the cache is passed over.
    const later = new Date(fs.statSync(${script} + '/icon-theme.cache').mtime.getTime() + 2000);
    fs.utimesSync(${script}, later, later);
    const staleAnswer = await sg.imageApps();
    return { cachedAnswer, staleAnswer };
  `);
  assert.equal(json.cachedAnswer.length, names.length);
  for (const app of json.cachedAnswer) assert.deepEqual(iconOf(json.cachedAnswer, app.name).pixel(16, 16), colours.green, app.name);
  for (const app of json.staleAnswer) assert.deepEqual(iconOf(json.staleAnswer, app.name).pixel(16, 16), colours.red, app.name);
});

test('the user\'s theme comes from GSettings where the user set it, else GTK\'s settings.ini, else Adwaita (here missing, so hicolor)', async (t) => {
  const cases = [
    { title: 'GSettings and settings.ini both name one: GSettings wins', gsettings: 'FromSettings', ini: 'FromIni', colour: colours.green },
    { title: 'only settings.ini names one', ini: 'FromIni', colour: colours.blue },
    { title: 'neither names one: hicolor', colour: colours.black },
  ];
  for (const c of cases) {
    await t.test(c.title, (tt) => {
      const desktop = new Desktop();
      tt.after(() => desktop.remove());
      desktop.addTheme('system', 'hicolor', { folders: hicolorFolders });
      desktop.addTheme('home', 'FromSettings', { folders: hicolorFolders });
      desktop.addTheme('home', 'FromIni', { folders: hicolorFolders });
      desktop.addIcon('system', 'hicolor/32x32/apps/pic.png', solidPng(32, 32, colours.black));
      desktop.addIcon('home', 'FromSettings/32x32/apps/pic.png', solidPng(32, 32, colours.green));
      desktop.addIcon('home', 'FromIni/32x32/apps/pic.png', solidPng(32, 32, colours.blue));
      if (c.ini) desktop.setUserTheme(c.ini);
      if (c.gsettings && !desktop.setGSettingsTheme(c.gsettings)) {
        return tt.skip('needs glib-compile-schemas (scripts/install-deps installs it)');
      }
      desktop.addEntry({ id: 'pic', name: 'Pic', icon: 'pic' });
      desktop.writeMimeCaches();
      const { json, stderr } = runIsolated(imageAppsScript('return { apps: await sg.imageApps() };'), { env: desktop.env });
      assert.ok(json && !json.error, json?.error ?? stderr);
      assert.equal(stderr, '', 'nothing is written to the standard error');
      assert.deepEqual(iconOf(json.apps, 'Pic').pixel(16, 16), c.colour);
    });
  }
});

test('a theme of 80,000 files costs a call no more than twice what a small theme does', (t) => {
  // The same applications and icons, with and without 80,000 other files in
  // the user's theme; half the icons are in that theme and half only in
  // hicolor, so every folder of the large theme is looked in.
  const folders = [];
  for (const size of [16, 22, 24, 32, 48, 64, 96, 128]) {
    for (const context of ['actions', 'apps', 'devices', 'places', 'status']) {
      folders.push({ subdir: `${size}x${size}/${context}`, size, type: 'Fixed' });
    }
  }
  const applications = 40;
  const make = (extraFiles) => {
    const desktop = new Desktop();
    desktop.addTheme('system', 'hicolor', { folders: hicolorFolders });
    desktop.addTheme('home', 'Large', { folders, inherits: ['hicolor'] });
    desktop.setUserTheme('Large');
    for (let i = 0; i < applications; i++) {
      const colour = [(i * 37) % 256, (i * 91) % 256, 200, 255];
      if (i % 2 === 0) desktop.addIcon('home', `Large/48x48/apps/editor-${i}.png`, solidPng(48, 48, colour));
      else desktop.addIcon('system', `hicolor/32x32/apps/editor-${i}.png`, solidPng(32, 32, colour));
      desktop.addEntry({ id: `org.example.Editor${i}`, name: `Editor ${i}`, icon: `editor-${i}` });
    }
    const perFolder = Math.ceil(extraFiles / folders.length);
    for (const { subdir } of folders) {
      const folder = path.join(desktop.dataHome, 'icons', 'Large', subdir);
      fs.mkdirSync(folder, { recursive: true });
      for (let i = 0; i < perFolder; i++) fs.writeFileSync(path.join(folder, `other-icon-${i}.png`), '');
    }
    desktop.writeMimeCaches();
    return desktop;
  };
  const measure = (desktop) => answer(desktop, `
    const first = await sg.imageApps();
    const times = [];
    for (let i = 0; i < 9; i++) {
      const start = process.hrtime.bigint();
      await sg.imageApps();
      times.push(Number(process.hrtime.bigint() - start));
    }
    times.sort((a, b) => a - b);
    return { first, median: [{ ns: times[4] }] };
  `);
  const small = make(0);
  t.after(() => small.remove());
  const large = make(80_000);
  t.after(() => large.remove());
  // Both as a user's desktop is, installed a while before; a desktop changed
  // a moment ago is read afresh on every call.
  small.settle();
  large.settle();
  // Measured in pairs, one after the other, so that both sides of a pair
  // see the same load on a shared machine; the best of a few pairs counts.
  const ratios = [];
  for (let pair = 0; pair < 3; pair++) {
    const smallAnswer = measure(small);
    const largeAnswer = measure(large);
    assert.equal(largeAnswer.first.length, applications);
    assert.deepEqual(largeAnswer.first.map((app) => app.icon !== undefined), Array(applications).fill(true));
    assert.deepEqual(largeAnswer.first.map((app) => app.icon), smallAnswer.first.map((app) => app.icon));
    ratios.push(largeAnswer.median[0].ns / smallAnswer.median[0].ns);
    if (ratios.at(-1) <= 2) break;
  }
  const best = Math.min(...ratios);
  assert.ok(best <= 2, `a call on the large theme took ${ratios.map((r) => r.toFixed(2)).join(', ')} times one on the small theme`);
});
