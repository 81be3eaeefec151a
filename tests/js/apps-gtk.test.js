'use strict';
// imageApps shows the icon GTK 3 shows. GTK's own lookup is the judge
// (build/gtk_icon_probe, linked against GTK 3): for every application, the
// file GTK picks at 32 pixels for the entry's icon, through GIO and
// gtk_icon_theme_lookup_by_gicon as a dialog listing applications does, must
// be the file imageApps made its icon from. Every picture of the desktop
// has a colour of its own, so the colour of an icon tells which file it was
// made from.
//
// The desktop holds the picture-app fixture's themes, a theme of awkward
// folder sizes (every one and every pair of its folders holding a name of
// its own), the themes GTK falls back to, loose pictures, symbolic names
// and entries that name their icon by path or with an extension. The user's
// theme is chosen each way GTK takes it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { runIsolated, toolEnvironment } = require('./helpers');
const { pictureDesktop, imageAppsScript, readPng, solidPng, solidSvg, solidXpm } = require('../../fixtures/apps-fixture');
const { displayMissing, startDisplay } = require('../../fixtures/engine-display');
const buildFolder = require('../../build-folder');

const probe = path.join(buildFolder, 'gtk_icon_probe');

// A theme description written out whole: `folders` is [{ subdir, size,
// type, minSize, maxSize, threshold, scale, scaled }].
function themeText(name, { inherits, folders }) {
  const lines = ['[Icon Theme]', `Name=${name}`];
  if (inherits) lines.push(`Inherits=${inherits.join(',')}`);
  lines.push(`Directories=${folders.filter((f) => !f.scaled).map((f) => f.subdir).join(',')}`);
  const scaled = folders.filter((f) => f.scaled);
  if (scaled.length > 0) lines.push(`ScaledDirectories=${scaled.map((f) => f.subdir).join(',')}`);
  lines.push('');
  for (const f of folders) {
    lines.push(`[${f.subdir}]`, `Size=${f.size}`, `Type=${f.type}`);
    for (const [key, value] of [['MinSize', f.minSize], ['MaxSize', f.maxSize], ['Threshold', f.threshold], ['Scale', f.scale]]) {
      if (value !== undefined) lines.push(`${key}=${value}`);
    }
    lines.push('');
  }
  return lines.join('\n');
}

// Folders of every awkward kind: sizes around 32 on both sides, Scalable
// folders that span 32 from a small nominal size and that stop short of
// it, Threshold folders that reach 32 and that do not, two folders of one
// size (a tie), and a folder of 16 at scale 2.
const awkwardFolders = [
  { subdir: '8x8/apps', size: 8, type: 'Fixed' },
  { subdir: '16x16/apps', size: 16, type: 'Threshold' },
  { subdir: '22x22/apps', size: 22, type: 'Fixed' },
  { subdir: '24x24/apps', size: 24, type: 'Fixed' },
  { subdir: '28x28/apps', size: 28, type: 'Threshold', threshold: 3 },
  { subdir: '36x36/apps', size: 36, type: 'Threshold', threshold: 4 },
  { subdir: '48x48/apps', size: 48, type: 'Fixed' },
  { subdir: '48x48/extra', size: 48, type: 'Fixed' },
  { subdir: '64x64/apps', size: 64, type: 'Fixed' },
  { subdir: 'scalable-wide/apps', size: 16, type: 'Scalable', minSize: 16, maxSize: 512 },
  { subdir: 'scalable-large/apps', size: 64, type: 'Scalable', minSize: 40, maxSize: 256 },
  { subdir: 'scalable-small/apps', size: 16, type: 'Scalable', minSize: 8, maxSize: 24 },
  { subdir: '16x16@2/apps', size: 16, type: 'Fixed', scale: 2, scaled: true },
];

const fallbackFolders = [
  { subdir: '16x16/apps', size: 16, type: 'Threshold' },
  { subdir: '32x32/apps', size: 32, type: 'Threshold' },
  { subdir: '48x48/apps', size: 48, type: 'Threshold' },
  { subdir: 'scalable/apps', size: 128, type: 'Scalable', minSize: 8, maxSize: 512 },
  { subdir: 'symbolic/apps', size: 16, type: 'Scalable', minSize: 8, maxSize: 512 },
];

function folderSize(file) {
  const match = /\/(\d+)x\d+(@(\d+))?\//.exec(file);
  return match ? Number(match[1]) * Number(match[3] ?? 1) : 64;
}

// The judge's desktop: the picture-app fixture with more themes, icons and
// entries. Every picture is then given a colour of its own.
function judgeDesktop() {
  const { desktop: d } = pictureDesktop();
  fs.rmSync(path.join(d.configHome, 'gtk-3.0'), { recursive: true }); // each case chooses the theme its own way
  const icons = (place) => path.join(d.data(place), 'icons');
  const write = (file, contents) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, contents);
  };
  const picture = (file) => {
    const extension = path.extname(file);
    if (extension === '.svg') return solidSvg([0, 0, 0, 255]);
    if (extension === '.xpm') return solidXpm(16, [0, 0, 0, 255]);
    const size = folderSize(file);
    return solidPng(size, size, [0, 0, 0, 255]);
  };
  const icon = (file) => write(file, picture(file));
  const names = new Set();
  const entry = (icon, title = icon) => d.addEntry({ id: `judge.${names.size}`, name: `Judge ${String(names.size).padStart(3, '0')} ${title}`, icon });
  const named = (name) => {
    if (!names.has(name)) {
      names.add(name);
      entry(name);
    }
  };

  write(path.join(icons('home'), 'Awkward', 'index.theme'), themeText('Awkward', { folders: awkwardFolders }));
  for (const theme of ['Adwaita', 'gnome']) {
    write(path.join(icons('system'), theme, 'index.theme'), themeText(theme, { folders: fallbackFolders }));
  }
  // Each folder, and each pair of folders, holds a name of its own.
  const extensionOf = (folder) => (folder.type === 'Scalable' ? '.svg' : '.png');
  awkwardFolders.forEach((a, i) => {
    icon(path.join(icons('home'), 'Awkward', a.subdir, `one-${i}${extensionOf(a)}`));
    named(`one-${i}`);
    awkwardFolders.forEach((b, j) => {
      if (j <= i) return;
      icon(path.join(icons('home'), 'Awkward', a.subdir, `two-${i}-${j}${extensionOf(a)}`));
      icon(path.join(icons('home'), 'Awkward', b.subdir, `two-${i}-${j}${extensionOf(b)}`));
      named(`two-${i}-${j}`);
    });
  });
  // Formats side by side in one folder.
  for (const extension of ['.png', '.svg', '.xpm']) icon(path.join(icons('home'), 'Awkward', '48x48/apps', `formats${extension}`));
  icon(path.join(icons('home'), 'Awkward', '48x48/apps', 'svg-xpm.svg'));
  icon(path.join(icons('home'), 'Awkward', '48x48/apps', 'svg-xpm.xpm'));
  named('formats');
  named('svg-xpm');

  // The themes after the user's: Adwaita, gnome, hicolor; the same name in
  // several of them; and in the user's theme as well.
  icon(path.join(icons('system'), 'Adwaita', '32x32/apps', 'only-adwaita.png'));
  icon(path.join(icons('system'), 'gnome', '32x32/apps', 'only-gnome.png'));
  icon(path.join(icons('system'), 'hicolor', '48x48/apps', 'only-hicolor.png'));
  for (const theme of ['Adwaita', 'gnome', 'hicolor']) icon(path.join(icons('system'), theme, '32x32/apps', 'everywhere.png'));
  icon(path.join(icons('home'), 'Awkward', '8x8/apps', 'everywhere.png'));
  icon(path.join(icons('system'), 'gnome', '48x48/apps', 'gnome-hicolor.png'));
  icon(path.join(icons('system'), 'hicolor', '32x32/apps', 'gnome-hicolor.png'));
  icon(path.join(icons('system'), 'Adwaita', '32x32/apps', 'adwaita-hicolor.png'));
  icon(path.join(icons('system'), 'hicolor', '32x32/apps', 'adwaita-hicolor.png'));
  // One theme folder under two base folders, both holding the name.
  icon(path.join(icons('home'), 'hicolor', '32x32/apps', 'two-bases.png'));
  icon(path.join(icons('system'), 'hicolor', '32x32/apps', 'two-bases.png'));
  write(path.join(icons('home'), 'hicolor', 'index.theme'), fs.readFileSync(path.join(icons('system'), 'hicolor', 'index.theme')));
  for (const name of ['only-adwaita', 'only-gnome', 'only-hicolor', 'everywhere', 'adwaita-hicolor', 'gnome-hicolor', 'two-bases']) named(name);

  // Loose pictures in the base folders and the pixmaps folders.
  icon(path.join(icons('system'), 'loose-system.png'));
  icon(path.join(d.dataDir, 'pixmaps', 'loose-pixmaps.png'));
  icon(path.join(d.home, '.icons', 'loose-dot-icons.png'));
  icon(path.join(d.home, '.icons', 'loose-order.png'));
  icon(path.join(icons('home'), 'loose-order.png'));
  icon(path.join(icons('system'), 'loose-order.png'));
  icon(path.join(icons('system'), 'loose-formats.svg'));
  icon(path.join(icons('system'), 'loose-formats.xpm'));
  icon(path.join(icons('home'), 'loose-formats.svg'));
  icon(path.join(d.dataDir, 'pixmaps', 'loose-formats.png'));
  icon(path.join(icons('system'), 'hicolor', '48x48/apps', 'themed-and-loose.png'));
  icon(path.join(icons('home'), 'themed-and-loose.png'));
  icon(path.join(icons('home'), 'loose-xpm-first.xpm'));
  icon(path.join(icons('system'), 'loose-xpm-first.png'));
  icon(path.join(icons('home'), 'loose-svg-first.svg'));
  icon(path.join(icons('system'), 'loose-svg-first.xpm'));
  icon(path.join(d.dataHome, 'pixmaps', 'loose-home-pixmaps.png'));
  for (const name of ['loose-system', 'loose-pixmaps', 'loose-dot-icons', 'loose-order', 'loose-formats', 'themed-and-loose',
    'loose-xpm-first', 'loose-svg-first', 'loose-home-pixmaps']) named(name);

  // Symbolic names: an entry may name the regular icon where only the
  // symbolic one exists, or the other way round.
  icon(path.join(icons('system'), 'Adwaita', 'symbolic/apps', 'sym-only-symbolic.svg'));
  icon(path.join(icons('system'), 'hicolor', '32x32/apps', 'regular-only.png'));
  icon(path.join(icons('system'), 'hicolor', '32x32/apps', 'both-kinds.png'));
  icon(path.join(icons('home'), 'Awkward', '16x16/apps', 'both-kinds-symbolic.svg'));
  icon(path.join(icons('system'), 'Adwaita', 'symbolic/apps', 'both-kinds-symbolic.svg'));
  for (const name of ['sym-only', 'sym-only-symbolic', 'regular-only', 'regular-only-symbolic', 'both-kinds', 'both-kinds-symbolic']) named(name);

  // Every other name of every theme, so that no icon of the fixture's
  // themes goes unjudged.
  const themed = (root) => {
    for (const theme of fs.readdirSync(root)) {
      const walk = (folder) => {
        for (const item of fs.readdirSync(folder, { withFileTypes: true })) {
          if (item.isDirectory()) walk(path.join(folder, item.name));
          else if (/\.(png|svg|xpm)$/.test(item.name)) named(item.name.replace(/\.(png|svg|xpm)$/, ''));
        }
      };
      if (fs.statSync(path.join(root, theme)).isDirectory()) walk(path.join(root, theme));
    }
  };
  themed(icons('home'));
  themed(icons('system'));

  // Names given with an extension, by path, and not at all.
  entry('only-hicolor.png', 'with .png');
  entry('only-hicolor.svg', 'with .svg');
  entry('formats.xpm', 'with .xpm');
  entry(path.join(icons('system'), 'hicolor', '48x48/apps', 'only-hicolor.png'), 'by path');
  entry(path.join(icons('system'), 'no-such-file.png'), 'by a missing path');
  entry('no-such-icon', 'missing');
  d.writeMimeCaches();

  // Every picture gets a colour of its own.
  const colourOf = new Map();
  const byColour = new Map();
  const roots = [icons('home'), icons('system'), path.join(d.home, '.icons'), path.join(d.dataDir, 'pixmaps'), path.join(d.dataHome, 'pixmaps')];
  const visit = (file) => {
    const status = fs.statSync(file, { throwIfNoEntry: false });
    if (!status) return;
    if (status.isDirectory()) {
      for (const name of fs.readdirSync(file).sort()) visit(path.join(file, name));
      return;
    }
    const bytes = fs.readFileSync(file);
    const index = colourOf.size;
    const colour = [16 + (index % 224), 16 + Math.floor(index / 224), 99, 255];
    let contents;
    if (bytes.subarray(1, 4).toString('latin1') === 'PNG') contents = solidPng(bytes.readUInt32BE(16), bytes.readUInt32BE(20), colour);
    else if (bytes.toString('latin1', 0, 4) === '<svg') contents = solidSvg(colour);
    else if (bytes.toString('latin1', 0, 9) === '/* XPM */') contents = solidXpm(16, colour);
    else return; // not a picture: stays so
    fs.writeFileSync(file, contents);
    colourOf.set(file, colour);
    byColour.set(colour.join(','), file);
  };
  for (const folder of roots) visit(folder);
  return { desktop: d, byColour, entries: names.size };
}

// GTK's answers for every entry of the desktop, the user's theme chosen by
// GTK (on `display`) or given.
function gtkAnswers(desktop, env, args) {
  const folders = [path.join(desktop.dataDir, 'applications'), path.join(desktop.dataHome, 'applications')];
  const entries = folders.flatMap((folder) => fs.readdirSync(folder).filter((name) => name.endsWith('.desktop')).map((name) => path.join(folder, name)));
  const result = spawnSync(probe, args, { input: entries.map((entry) => `entry ${entry}\n`).join(''), env: toolEnvironment(env), encoding: 'utf8' });
  assert.equal(result.status, 0, `the probe failed: ${result.stderr}`);
  const [head, ...lines] = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
  return { theme: head.theme, byEntry: new Map(entries.map((entry, i) => [entry, lines[i]])) };
}

// imageApps's answers, of a first call and of the one after it (which finds
// what the first kept): for each entry listed, the file its icon was made
// from (by its colour), or null without an icon.
function addonAnswers(desktop, env, byColour) {
  const { json, stderr } = runIsolated(imageAppsScript('return { first: await sg.imageApps(), later: await sg.imageApps() };'),
    { env: { ...desktop.env, ...env } });
  assert.ok(json && !json.error, json?.error ?? stderr);
  const answers = (apps) => new Map(apps.map((app) => {
    if (app.icon === undefined) return [app.path, null];
    const colour = readPng(Buffer.from(app.icon, 'base64')).pixel(16, 16);
    return [app.path, byColour.get(colour.join(',')) ?? `a picture of no file (${colour})`];
  }));
  return { first: answers(json.first), later: answers(json.later) };
}

// Where the two differ, one line each.
function disagreements(desktop, gtk, addon) {
  const lines = [];
  for (const [entry, made] of addon) {
    const judged = gtk.byEntry.get(entry);
    assert.ok(judged, `GTK was asked about ${entry}`);
    const expected = judged.loads ? judged.file : null;
    if (made !== expected) {
      const icon = /^Icon=(.*)$/m.exec(fs.readFileSync(entry, 'utf8'))?.[1];
      const shown = (file) => (file === null ? 'no icon' : path.relative(desktop.root, file));
      lines.push(`${icon}: GTK ${shown(expected)}, imageApps ${shown(made)}`);
    }
  }
  return lines;
}

const cases = [
  {
    title: 'the user\'s settings.ini, over a system folder\'s',
    display: true,
    set: (d) => { d.setUserTheme('Awkward'); writeSettings(d.configDir, 'Fixture'); },
    theme: 'Awkward',
  },
  {
    title: 'a system folder\'s settings.ini: of several, the last of XDG_CONFIG_DIRS',
    display: true,
    set: (d) => {
      const second = path.join(d.root, 'config-dir-2');
      d.env.XDG_CONFIG_DIRS = `${d.configDir}:${second}`;
      writeSettings(d.configDir, 'Fixture');
      writeSettings(second, 'Awkward');
    },
    theme: 'Awkward',
  },
  {
    title: 'GSettings where the user set the key, over settings.ini',
    set: (d) => { d.setUserTheme('Fixture'); return d.setGSettingsTheme('Awkward'); },
    theme: 'Awkward',
    given: 'Awkward', // GTK reads GSettings itself only on Wayland, where the probe cannot run
  },
  {
    title: 'GSettings\' default is no choice: settings.ini holds',
    display: true,
    set: (d) => { d.setUserTheme('Awkward'); return d.setGSettingsTheme(null); },
    theme: 'Awkward',
  },
  {
    title: 'XSETTINGS of a settings daemon, over settings.ini',
    display: true,
    xsettings: 'Awkward',
    set: (d) => d.setUserTheme('Fixture'),
    theme: 'Awkward',
  },
  {
    title: 'nothing chosen: GTK\'s default',
    display: true,
    set: () => {},
    theme: 'Adwaita',
  },
  {
    title: 'settings.ini, with every theme\'s icon-theme.cache written',
    display: true,
    set: (d) => {
      d.setUserTheme('Awkward');
      for (const [place, themes] of [['home', ['Awkward', 'Fixture', 'hicolor']], ['system', ['hicolor', 'Adwaita', 'gnome', 'Parent']]]) {
        for (const theme of themes) if (!d.writeIconCache(place, theme)) return false;
      }
      return true;
    },
    theme: 'Awkward',
  },
];

function writeSettings(folder, theme) {
  fs.mkdirSync(path.join(folder, 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-icon-theme-name=${theme}\n`);
}

test('imageApps makes each icon from the file GTK 3 shows, however the user\'s theme is chosen', async (t) => {
  if (!fs.existsSync(probe)) return t.skip(`needs ${probe}, built with GTK 3 (scripts/install-deps installs libgtk-3-dev)`);
  const missing = displayMissing();
  const { display } = missing ? {} : await startDisplay();
  for (const c of cases) {
    await t.test(c.title, async (tt) => {
      if (c.display && missing) return tt.skip(`GTK takes its settings from a display: ${missing}`);
      const { desktop, byColour, entries } = judgeDesktop();
      tt.after(() => desktop.remove());
      if (c.set(desktop) === false) return tt.skip('needs glib-compile-schemas and gtk-update-icon-cache (scripts/install-deps installs them)');
      const env = { DISPLAY: display ?? '', WAYLAND_DISPLAY: '' };
      let publisher;
      if (c.xsettings) {
        publisher = spawn(probe, ['--xsettings', c.xsettings], { env: toolEnvironment(env), stdio: ['pipe', 'pipe', 'pipe'] });
        tt.after(() => publisher.kill());
        const ready = await new Promise((resolve) => {
          publisher.stdout.once('data', (chunk) => resolve(String(chunk).includes('ready')));
          publisher.once('exit', () => resolve(false));
        });
        assert.ok(ready, 'the settings daemon stand-in owns the display\'s XSETTINGS');
      }
      const gtk = gtkAnswers(desktop, { ...desktop.env, ...env }, c.given ? ['--theme', c.given] : []);
      if (!c.given) assert.equal(gtk.theme, c.theme, 'the theme GTK takes');
      const { first, later } = addonAnswers(desktop, env, byColour);
      for (const [call, addon] of [['a first call', first], ['the call after it', later]]) {
        assert.ok(addon.size >= entries, `every entry is listed by ${call} (${addon.size} of at least ${entries})`);
        const differ = disagreements(desktop, gtk, addon);
        assert.deepEqual(differ, [], `${call} differs from GTK for ${differ.length} of ${addon.size} icons`);
      }
    });
  }
});
