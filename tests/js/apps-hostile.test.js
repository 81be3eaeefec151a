'use strict';
// imageApps on desktops where files are not what they should be: FIFOs where
// files are expected, pictures that decode to far more than they weigh,
// files over their limits, loops among the applications folders.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runIsolated } = require('./helpers');
const { pictureDesktop, imageAppsScript, readPng, solidPng, bombPng, colours } = require('../../fixtures/apps-fixture');

const withMemory = `
  const apps = await sg.imageApps();
  return { apps, memory: [{ maxRssKiB: process.resourceUsage().maxRSS }] };
`;

function run(desktop, body = withMemory) {
  const { json, stderr, signal } = runIsolated(imageAppsScript(body), { env: desktop.env });
  assert.equal(signal, null, `the call settled (the child was not killed: ${stderr})`);
  assert.ok(json && !json.error, json?.error ?? stderr);
  return json;
}

function colourOf(apps, name) {
  const app = apps.find((candidate) => candidate.name === name);
  assert.ok(app, `${name} is listed`);
  return app.icon ? readPng(Buffer.from(app.icon, 'base64')).pixel(16, 16) : null;
}

test('a FIFO where a file is expected never holds the call', async (t) => {
  // In each place the user's theme (Fixture) would give Zeta Paint its red
  // icon; with a FIFO there, the lookup goes on to hicolor's black one.
  const cases = [
    { place: 'an icon file', fifo: (d) => path.join(d.dataHome, 'icons/Fixture/32x32/apps/zeta.png') },
    { place: "the theme's index.theme", fifo: (d) => path.join(d.dataHome, 'icons/Fixture/index.theme') },
    { place: "GTK's settings.ini", fifo: (d) => path.join(d.configHome, 'gtk-3.0/settings.ini') },
  ];
  for (const c of cases) {
    await t.test(c.place, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      const file = c.fifo(desktop);
      fs.rmSync(file);
      desktop.addFifo(file);
      const json = run(desktop);
      assert.deepEqual(json.apps.map((app) => app.name), expected.map((app) => app.name));
      assert.deepEqual(colourOf(json.apps, 'Zeta Paint'), colours.black);
    });
  }
});

test('a picture that declares more than 4096 pixels a side is never decoded', async (t) => {
  const side = 12_000;
  const cases = [
    { format: 'PNG of one-bit grey', file: 'bomb.png', contents: bombPng(side, side) },
  ];
  const { desktop: plain } = pictureDesktop();
  t.after(() => plain.remove());
  plain.addEntry({ id: 'bomb', name: 'Bomb', icon: plain.addIcon('home', 'small.png', solidPng(32, 32, colours.green)) });
  plain.writeMimeCaches();
  const baseline = run(plain);
  assert.deepEqual(colourOf(baseline.apps, 'Bomb'), colours.green);
  for (const c of cases) {
    await t.test(c.format, (tt) => {
      const { desktop } = pictureDesktop();
      tt.after(() => desktop.remove());
      desktop.addEntry({ id: 'bomb', name: 'Bomb', icon: desktop.addIcon('home', c.file, c.contents) });
      desktop.writeMimeCaches();
      const json = run(desktop);
      assert.equal(colourOf(json.apps, 'Bomb'), null, 'listed without an icon');
      assert.deepEqual(colourOf(json.apps, 'Zeta Paint'), colours.red, 'the other icons are made');
      // Decoding would hold side * side * 4 bytes at once; the call stays far
      // below even half of that over the same desktop with a small picture.
      const grownKiB = json.memory[0].maxRssKiB - baseline.memory[0].maxRssKiB;
      assert.ok(grownKiB * 1024 < (side * side * 4) / 2, `the peak grew by ${grownKiB} KiB`);
    });
  }
});

test('a damaged icon-theme.cache is passed over: the theme\'s files are looked at instead', async (t) => {
  // A cache whose one hash chain leads back to itself, and the same cut short.
  const looping = Buffer.alloc(56);
  looping.writeUInt16BE(1, 0); // major version
  looping.writeUInt32BE(12, 4); // hash table
  looping.writeUInt32BE(36, 8); // folder list
  looping.writeUInt32BE(1, 12); // one bucket
  looping.writeUInt32BE(20, 16); // its first icon
  looping.writeUInt32BE(20, 20); // the icon's chain: itself
  looping.writeUInt32BE(32, 24); // its name
  looping.writeUInt32BE(0xffffffff, 28); // its images: never reached
  looping.write('zzz\0', 32, 'latin1');
  looping.writeUInt32BE(1, 36); // one folder
  looping.writeUInt32BE(44, 40);
  looping.write('32x32/apps\0', 44, 'latin1');
  for (const [title, contents] of [['a chain that loops', looping], ['cut short', looping.subarray(0, 10)]]) {
    await t.test(title, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      fs.writeFileSync(path.join(desktop.dataHome, 'icons/Fixture/icon-theme.cache'), contents);
      const json = run(desktop);
      for (const { name, colour } of expected) assert.deepEqual(colourOf(json.apps, name), colour, name);
    });
  }
});

test('a desktop entry or an icon over its size limit is skipped', async (t) => {
  const mebibyte = 1024 * 1024;
  await t.test('a desktop entry of 2 MiB is left out; the other entries are listed', (tt) => {
    const { desktop, expected } = pictureDesktop();
    tt.after(() => desktop.remove());
    const entry = desktop.addEntry({ id: 'huge', name: 'Huge Entry', icon: 'zeta' });
    fs.appendFileSync(entry, `# ${'x'.repeat(1000)}\n`.repeat(3 * 1024));
    assert.ok(fs.statSync(entry).size > 2 * mebibyte);
    desktop.writeMimeCaches();
    const json = run(desktop);
    assert.deepEqual(json.apps.map((app) => app.name), expected.map((app) => app.name));
  });
  await t.test('an icon of 17 MiB is not read: the entry is listed without it', (tt) => {
    const { desktop } = pictureDesktop();
    tt.after(() => desktop.remove());
    const picture = desktop.addIcon('home', 'huge.png', Buffer.concat([solidPng(32, 32, colours.green), Buffer.alloc(17 * mebibyte)]));
    desktop.addEntry({ id: 'hugeicon', name: 'Huge Icon', icon: picture });
    desktop.writeMimeCaches();
    const json = run(desktop);
    assert.equal(colourOf(json.apps, 'Huge Icon'), null);
    assert.deepEqual(colourOf(json.apps, 'Zeta Paint'), colours.red);
  });
});

test('loops among the applications folders never hold the call', async (t) => {
  await t.test('one link back to the folder: GIO ends its scan, and every entry is listed once', (tt) => {
    const { desktop, expected } = pictureDesktop();
    tt.after(() => desktop.remove());
    fs.symlinkSync('.', path.join(desktop.dataDir, 'applications', 'loop'));
    const json = run(desktop);
    assert.deepEqual(json.apps.map(({ name, path: file }) => ({ name, path: file })),
      expected.map(({ name, path: file }) => ({ name, path: file })));
  });
  await t.test('two links back: GIO would never end its scan, so the call rejects at once', (tt) => {
    const { desktop } = pictureDesktop();
    tt.after(() => desktop.remove());
    const folder = path.join(desktop.dataDir, 'applications');
    fs.symlinkSync('.', path.join(folder, 'loop'));
    fs.symlinkSync('../applications', path.join(folder, 'back'));
    const { json, signal, stderr } = runIsolated(imageAppsScript('return { apps: await sg.imageApps() };'), { env: desktop.env });
    assert.equal(signal, null, `the call settled (${stderr})`);
    assert.deepEqual(json, { error: 'The apps for pictures were not read' });
  });
});
