'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runIsolated } = require('./helpers');
const { Desktop, pictureDesktop, imageAppsScript, readPng, colours } = require('../../fixtures/apps-fixture');

const fixtureModule = JSON.stringify(path.join(__dirname, '..', '..', 'fixtures', 'apps-fixture.js'));

test('imageApps over a fixture desktop', async (t) => {
  const { desktop, expected } = pictureDesktop();
  t.after(() => desktop.remove());
  const zetaIcon = JSON.stringify(path.join(desktop.dataHome, 'icons/Fixture/32x32/apps/zeta.png'));

  const { json, stderr } = runIsolated(imageAppsScript(`
    const fs = require('node:fs');
    const { solidPng, colours } = require(${fixtureModule});
    const promise = sg.imageApps();
    if (!(promise instanceof Promise)) throw new Error('imageApps did not answer a promise');
    const first = await promise;
    const withArguments = await sg.imageApps(1, 'two', { three: 3 }, null, undefined, () => {});
    const [together, alongside] = await Promise.all([sg.imageApps(), sg.imageApps()]);
    fs.writeFileSync(${zetaIcon}, solidPng(32, 32, colours.blue));
    const afterChange = await sg.imageApps();
    return { first, withArguments, together, alongside, afterChange };
  `), { env: desktop.env });
  assert.ok(json && !json.error, json?.error ?? stderr);

  await t.test('the editors come in order: the default first, then by name, case-insensitive, numbers by value', () => {
    assert.deepEqual(json.first.map(({ name, path }) => ({ name, path })), expected.map(({ name, path }) => ({ name, path })));
  });

  await t.test('nothing is written to the standard error, not even for a broken icon', () => {
    assert.equal(stderr, '');
  });

  await t.test('viewers, other programs and entries that do not open PNG are left out', () => {
    const names = json.first.map((app) => app.name);
    for (const name of ['A Viewer', 'An Office', 'A Painter Of Other Pictures']) assert.ok(!names.includes(name), name);
  });

  await t.test('each object has name, path and, only when there is an icon, an icon Buffer', () => {
    for (const [index, app] of json.first.entries()) {
      const { colour } = expected[index];
      assert.deepEqual(app.keys, colour ? ['name', 'path', 'icon'] : ['name', 'path'], app.name);
      if (colour) assert.equal(app.iconIsBuffer, true, app.name);
    }
  });

  await t.test('each icon is a 32 by 32 RGBA PNG of the file the icon theme lookup picks', () => {
    for (const [index, app] of json.first.entries()) {
      const { colour } = expected[index];
      if (!colour) continue;
      const png = readPng(Buffer.from(app.icon, 'base64'));
      assert.deepEqual([png.width, png.height, png.bitDepth, png.colourType], [32, 32, 8, 6], app.name);
      assert.deepEqual(png.pixel(16, 16), colour, `${app.name}: the colour at the centre`);
    }
  });

  await t.test('a picture that is not square sits in the middle of a clear square', () => {
    const wide = readPng(Buffer.from(json.first.find((app) => app.name === 'Wide Canvas').icon, 'base64'));
    assert.deepEqual(wide.pixel(16, 2), [0, 0, 0, 0]);
    assert.deepEqual(wide.pixel(16, 29), [0, 0, 0, 0]);
    assert.deepEqual(wide.pixel(0, 16), colours.grey);
    assert.deepEqual(wide.pixel(31, 16), colours.grey);
  });

  await t.test('arguments change nothing', () => {
    assert.deepEqual(json.withArguments, json.first);
  });

  await t.test('two calls at once give equal answers', () => {
    assert.deepEqual(json.together, json.first);
    assert.deepEqual(json.alongside, json.first);
  });

  await t.test('nothing is kept between calls: an icon changed on disk shows in the next answer', () => {
    const zeta = json.afterChange.find((app) => app.name === 'Zeta Paint');
    assert.deepEqual(readPng(Buffer.from(zeta.icon, 'base64')).pixel(16, 16), colours.blue);
  });
});

test('names are the entries\' localized names, ordered by the current locale', (t) => {
  const { desktop, expected } = pictureDesktop();
  t.after(() => desktop.remove());
  const { json, stderr } = runIsolated(imageAppsScript('return { apps: await sg.imageApps() };'), {
    env: { ...desktop.env, LC_ALL: 'de_DE.UTF-8' },
  });
  assert.ok(json && !json.error, json?.error ?? stderr);
  const names = expected.map((app) => app.name).filter((name) => name !== 'Brush');
  names.splice(names.indexOf('Paint 10') + 1, 0, 'Pinsel');
  assert.deepEqual(json.apps.map((app) => app.name), names);
});

// The order people read names in is the host runtime's own collator's, for
// the locale POSIX names (LC_ALL, then LC_COLLATE, then LANG).
test('the order of names follows the locale: case aside, numbers by value, accents after the letter or where the language puts them', (t) => {
  const desktop = new Desktop();
  t.after(() => desktop.remove());
  const names = ['Zebra', '\u00d6dla', 'Apa', 'gamma', 'Beta', 'alpha', 'Paint 10', 'Paint 2', 'Paint 1', 'Ola', 'Cote', 'C\u00f4te', 'cote'];
  names.forEach((name, index) => desktop.addEntry({ id: `entry${index}`, name }));
  desktop.setDefault('entry0');
  desktop.writeMimeCaches();
  // Zebra is the default and comes first; case alone does not order two
  // names, which then keep their byte order (Cote before cote).
  const root = ['Zebra', 'alpha', 'Apa', 'Beta', 'Cote', 'cote', 'C\u00f4te', 'gamma', '\u00d6dla', 'Ola', 'Paint 1', 'Paint 2', 'Paint 10'];
  const swedish = ['Zebra', 'alpha', 'Apa', 'Beta', 'Cote', 'cote', 'C\u00f4te', 'gamma', 'Ola', 'Paint 1', 'Paint 2', 'Paint 10', '\u00d6dla'];
  const cases = [
    { env: { LC_ALL: 'C' }, order: root },
    { env: { LC_ALL: 'de_DE.UTF-8' }, order: root },
    { env: { LC_ALL: 'sv_SE.UTF-8' }, order: swedish },
    { env: { LC_ALL: '', LC_COLLATE: 'sv_SE.UTF-8', LANG: 'de_DE.UTF-8' }, order: swedish },
    { env: { LC_ALL: '', LC_COLLATE: '', LANG: 'sv_SE.UTF-8@euro' }, order: swedish },
    // A locale the host has no order for, or cannot read, is the root order,
    // not the host's default (LANG says Swedish there).
    { env: { LC_ALL: 'xx_YY.UTF-8', LANG: 'sv_SE.UTF-8' }, order: root },
    { env: { LC_ALL: '12', LANG: 'sv_SE.UTF-8' }, order: root },
  ];
  for (const { env, order } of cases) {
    const { json, stderr } = runIsolated(imageAppsScript('return { apps: await sg.imageApps() };'), { env: { ...desktop.env, ...env } });
    assert.ok(json && !json.error, json?.error ?? stderr);
    assert.deepEqual(json.apps.map((app) => app.name), order, JSON.stringify(env));
  }
  // The collator is kept between calls, for the locale it was made for: a
  // locale changed within the process orders the next call by the new one.
  const { json, stderr } = runIsolated(imageAppsScript(`
    const answers = {};
    for (const [name, locale] of [['swedish', 'sv_SE.UTF-8'], ['again', 'sv_SE.UTF-8'], ['root', 'C'], ['back', 'sv_SE.UTF-8']]) {
      process.env.LC_ALL = locale;
      answers[name] = await sg.imageApps();
    }
    return answers;`), { env: desktop.env });
  assert.ok(json && !json.error, json?.error ?? stderr);
  const orders = Object.fromEntries(Object.entries(json).map(([name, apps]) => [name, apps.map((app) => app.name)]));
  assert.deepEqual(orders, { swedish, again: swedish, root, back: swedish });
});

test('a desktop with no picture editors answers an empty array', (t) => {
  const desktop = new Desktop();
  t.after(() => desktop.remove());
  desktop.addEntry({ id: 'viewer', name: 'Viewer', categories: 'Graphics;Viewer;' });
  desktop.writeMimeCaches();
  const { json, stderr } = runIsolated(imageAppsScript('return { apps: await sg.imageApps() };'), { env: desktop.env });
  assert.ok(json && !json.error, json?.error ?? stderr);
  assert.deepEqual(json.apps, []);
});

test('what is kept between calls follows the desktop: an entry changed, installed or removed shows in the next answer', (t) => {
  const { desktop, expected } = pictureDesktop();
  t.after(() => desktop.remove());
  const root = JSON.stringify(desktop.root);
  const system = JSON.stringify(path.join(desktop.dataDir, 'applications'));
  const { json, stderr } = runIsolated(imageAppsScript(`
    const fs = require('node:fs');
    const path = require('node:path');
    // Answers are kept only once every file they were read from is a few
    // seconds old (GIO learns of changes through file monitors): the desktop
    // is let settle before each change, so that the change meets a kept answer.
    const settle = async () => {
      let newest = 0;
      const visit = (file) => {
        const status = fs.lstatSync(file);
        newest = Math.max(newest, status.ctimeMs, status.mtimeMs);
        if (status.isDirectory()) for (const name of fs.readdirSync(file)) visit(path.join(file, name));
      };
      visit(${root});
      while (Date.now() <= newest + 3000) await new Promise((resolve) => setTimeout(resolve, 100));
      await sg.imageApps();
    };
    // GIO itself learns of new entries through file monitors, a moment after
    // the change; what the addon kept must never hide the change beyond that.
    const shows = async (check) => {
      let answer;
      for (let attempt = 0; attempt < 50; attempt++) {
        answer = await sg.imageApps();
        if (check(answer.map((app) => app.name))) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return answer;
    };
    await settle();
    const before = await sg.imageApps();
    // Renamed in place: the entry's file changes, its folder does not.
    const brush = path.join(${system}, 'brush.desktop');
    fs.writeFileSync(brush, fs.readFileSync(brush, 'utf8').replace('Name=Brush', 'Name=Broom'));
    const renamed = await shows((names) => names.includes('Broom'));
    await settle();
    // Installed as a package would install it: the entry and the MIME cache.
    fs.writeFileSync(path.join(${system}, 'newcomer.desktop'),
      '[Desktop Entry]\\nType=Application\\nName=Newcomer\\nExec=true %f\\nCategories=Graphics;\\nMimeType=image/png;\\n');
    const cache = path.join(${system}, 'mimeinfo.cache');
    fs.writeFileSync(cache, fs.readFileSync(cache, 'utf8').replace('image/png=', 'image/png=newcomer.desktop;'));
    const installed = await shows((names) => names.includes('Newcomer'));
    await settle();
    fs.rmSync(path.join(${system}, 'newcomer.desktop'));
    const removed = await shows((names) => !names.includes('Newcomer'));
    return { before, renamed, installed, removed };
  `), { env: desktop.env });
  assert.ok(json && !json.error, json?.error ?? stderr);
  const names = expected.map((app) => app.name);
  const sorted = (list) => [...list].sort();
  const renamed = [...names.filter((n) => n !== 'Brush'), 'Broom'];
  assert.deepEqual(json.before.map((app) => app.name), names);
  assert.deepEqual(sorted(json.renamed.map((app) => app.name)), sorted(renamed));
  assert.deepEqual(sorted(json.installed.map((app) => app.name)), sorted([...renamed, 'Newcomer']));
  assert.deepEqual(sorted(json.removed.map((app) => app.name)), sorted(renamed));
});
