'use strict';
// imageApps against GIO's own listing of the same applications without icons
// (apps_gio_listing, built beside the addon), both in fresh processes with
// the same environment, on desktops of 200 picture editors with icons (half
// 48 px PNG files scaled down, half SVG files drawn at 32 px):
//
//   hicolor             the icons in hicolor, with the icon-theme.cache its
//                       package keeps (when gtk-update-icon-cache is here)
//   hicolor, no cache   the same without the cache: each icon looked up file
//                       by file
//   80,000-file theme   the user's theme holds 80,000 other icons in 40
//                       folders, and half the applications' icons (the other
//                       half only in hicolor), with and without its cache
//
// Each side reports its first call, when GIO reads the desktop entries, and
// the mean of the calls after it. The first call is also put against what a
// GTK 3 dialog listing the same applications does in a fresh process
// (apps_gtk_dialog: GIO's listing, then each icon looked up in the theme and
// loaded at 32 px), the work that call stands for: the two alternate in
// fresh processes, `rounds` times each, and the medians are compared, since
// one first call on a shared machine says little. The host's thread pool is
// started before the first call (an application's has long been running by
// the time it lists apps; starting it costs a fresh Node a few
// milliseconds, which are Node's). The desktops are let
// settle first (every file a few seconds old), as a user's desktop is.
// Resident memory is read after the warm calls and again after as many
// more, and the growth per call printed.
//
//   node bench/apps.js [applications] [calls] [rounds]
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runIsolated } = require('../fixtures/isolated');
const { Desktop, solidPng, solidSvg, hicolorFolders } = require('../fixtures/apps-fixture');
const report = require('./report');

const applications = Number(process.argv[2] ?? 200);
const calls = Number(process.argv[3] ?? 20);
const rounds = Number(process.argv[4] ?? 7);
const largeThemeFiles = 80_000;
const buildFolder = require('../build-folder');

const largeFolders = [];
for (const size of [16, 22, 24, 32, 48, 64, 96, 128]) {
  for (const context of ['actions', 'apps', 'devices', 'places', 'status']) {
    largeFolders.push({ subdir: `${size}x${size}/${context}`, size, type: 'Fixed' });
  }
}

function makeDesktop({ large, cache }) {
  const desktop = new Desktop('stageglass-apps-bench-');
  desktop.addTheme('system', 'hicolor', { folders: hicolorFolders });
  if (large) {
    desktop.addTheme('home', 'Large', { folders: largeFolders, inherits: ['hicolor'] });
    desktop.setUserTheme('Large');
    const perFolder = Math.ceil(largeThemeFiles / largeFolders.length);
    for (const { subdir } of largeFolders) {
      const folder = path.join(desktop.dataHome, 'icons', 'Large', subdir);
      fs.mkdirSync(folder, { recursive: true });
      for (let i = 0; i < perFolder; i++) fs.writeFileSync(path.join(folder, `other-icon-${i}.png`), '');
    }
  }
  for (let i = 0; i < applications; i++) {
    const colour = [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256, 255];
    const inLarge = large && i % 4 < 2;
    const place = inLarge ? 'home' : 'system';
    const theme = inLarge ? 'Large' : 'hicolor';
    if (i % 2 === 0) desktop.addIcon(place, `${theme}/48x48/apps/editor-${i}.png`, solidPng(48, 48, colour));
    else if (inLarge) desktop.addIcon(place, `${theme}/32x32/apps/editor-${i}.png`, solidPng(32, 32, colour));
    else desktop.addIcon(place, `${theme}/scalable/apps/editor-${i}.svg`, solidSvg(colour));
    desktop.addEntry({ id: `org.example.Editor${i}`, name: `Editor ${i}`, icon: `editor-${i}` });
  }
  desktop.setDefault('org.example.Editor0');
  desktop.writeMimeCaches();
  // GTK tells a picture's type through the MIME database of the data
  // folders before it loads it; the desktop's data folder lends the system's.
  fs.symlinkSync('/usr/share/mime', path.join(desktop.dataDir, 'mime'));
  let cached = false;
  if (cache) {
    cached = desktop.writeIconCache('system', 'hicolor');
    if (cached && large) desktop.writeIconCache('home', 'Large');
  }
  return { desktop, cached };
}

function measureExport(env) {
  const { json, stderr } = runIsolated(`
    const sg = require('stageglass');
    (async () => {
      await require('node:fs').promises.access('.'); // the host's thread pool, started (see measureFirst)
      let start = performance.now();
      const first = await sg.imageApps();
      const firstMs = performance.now() - start;
      start = performance.now();
      for (let i = 0; i < ${calls}; i++) await sg.imageApps();
      const callMs = (performance.now() - start) / ${calls};
      global.gc();
      const rssBefore = process.memoryUsage().rss;
      const more = ${Math.max(calls, 100)};
      for (let i = 0; i < more; i++) await sg.imageApps();
      global.gc();
      const growthPerCall = (process.memoryUsage().rss - rssBefore) / more;
      console.log(JSON.stringify({ apps: first.length, icons: first.filter((app) => app.icon).length, firstMs, callMs, growthPerCall, more }));
    })();
  `, { env, args: ['--expose-gc'], timeout: 300_000 });
  if (!json) throw new Error(`imageApps run failed: ${stderr}`);
  return json;
}

function measurePeer(env, program = 'apps_gio_listing', args = [], later = calls) {
  const helper = path.join(buildFolder, program);
  const result = spawnSync(helper, [...args, String(later)], { env: { ...process.env, ...env }, encoding: 'utf8' });
  if (result.status !== 0) return null;
  return JSON.parse(result.stdout.trim());
}

function measureFirst(env) {
  const { json, stderr } = runIsolated(`
    const sg = require('stageglass');
    // The host's thread pool is started first, as any application's has
    // been by the time it lists apps: starting it is the host's cost.
    require('node:fs').promises.access('.').then(() => {
      const start = performance.now();
      sg.imageApps().then((apps) => console.log(JSON.stringify({ firstMs: performance.now() - start, icons: apps.filter((app) => app.icon).length })));
    });
  `, { env, timeout: 120_000 });
  if (!json) throw new Error(`imageApps run failed: ${stderr}`);
  return json;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The first call and a GTK dialog's first listing, alternating in fresh
// processes: the medians of each, or null when the dialog did not run.
function measureFirstAgainstDialog(env, theme) {
  const ours = [];
  const dialog = [];
  let shown = null;
  for (let round = 0; round < rounds; round++) {
    ours.push(measureFirst(env).firstMs);
    const peer = measurePeer(env, 'apps_gtk_dialog', [theme], 0);
    if (!peer) return null;
    dialog.push(peer.firstMs);
    shown = peer;
  }
  return { oursMs: median(ours), dialogMs: median(dialog), apps: shown.apps, icons: shown.icons };
}

const ms = (value) => `${value.toFixed(2)} ms`;

const cases = [
  { label: 'hicolor', large: false, cache: true, bound: 1.5 },
  { label: 'hicolor, no cache', large: false, cache: false, bound: 1.5 },
  { label: '80,000-file theme', large: true, cache: true, bound: 2 },
  { label: '80,000-file theme, no cache', large: true, cache: false, bound: 2 },
];

report.sizes('apps', `${applications} applications with icons, ${calls} calls after the first; an 80,000-file theme; first calls against a GTK dialog, medians of ${rounds}`);
for (const c of cases) {
  const { desktop, cached } = makeDesktop(c);
  try {
    const label = c.cache && !cached ? `${c.label} (no cache: gtk-update-icon-cache is missing)` : c.label;
    desktop.settle();
    const exported = measureExport(desktop.env);
    const peer = measurePeer(desktop.env);
    const dialog = measureFirstAgainstDialog(desktop.env, c.large ? 'Large' : 'hicolor');
    console.log(`${label}: ${applications} applications, ${exported.apps} listed, ${exported.icons} icons`);
    console.log(`  imageApps     first ${ms(exported.firstMs)}, then ${ms(exported.callMs)} per call`);
    console.log(`  memory        ${(exported.growthPerCall / 1024).toFixed(2)} KiB resident growth per call over ${exported.more} calls`);
    report.record({ bench: 'apps', figure: `imageApps resident growth per call, ${label}`, ours: exported.growthPerCall / 1024, unit: 'KiB', lowerIsBetter: true });
    if (dialog) {
      console.log(`  first calls   imageApps ${ms(dialog.oursMs)}, GTK dialog ${ms(dialog.dialogMs)} (${dialog.apps} applications, ${dialog.icons} icons looked up and loaded; medians of ${rounds} fresh processes each)`);
      console.log(`  ratio         first ${(dialog.oursMs / dialog.dialogMs).toFixed(2)}x a GTK dialog's (goal: at most 1.0x)`);
      report.record({ bench: 'apps', figure: `imageApps first call vs a GTK dialog's listing with icons, ${label} (medians)`, ours: dialog.oursMs, peer: dialog.dialogMs, unit: 'ms', lowerIsBetter: true });
    } else {
      console.log(`  GTK dialog    ${path.join(buildFolder, 'apps_gtk_dialog')} did not run (build with STAGEGLASS_BENCH=ON and GTK 3)`);
    }
    if (!peer) {
      console.log(`  GIO listing   ${path.join(buildFolder, 'apps_gio_listing')} did not run (build with STAGEGLASS_BENCH=ON)`);
      report.record({ bench: 'apps', figure: `imageApps later calls, ${label} (GIO listing did not run)`, ours: exported.callMs, unit: 'ms', lowerIsBetter: true });
      continue;
    }
    const ratio = exported.callMs / peer.callMs;
    console.log(`  GIO listing   first ${ms(peer.firstMs)}, then ${ms(peer.callMs)} per call (${peer.apps} applications, no icons)`);
    console.log(`  ratio         first ${(exported.firstMs / peer.firstMs).toFixed(2)}x, then ${ratio.toFixed(2)}x (goal: at most ${c.bound}x)`);
    report.record({ bench: 'apps', figure: `imageApps first call vs GIO listing (no icons), ${label}`, ours: exported.firstMs, peer: peer.firstMs, unit: 'ms', lowerIsBetter: true });
    report.record({ bench: 'apps', figure: `imageApps later calls vs GIO listing (no icons), ${label}`, ours: exported.callMs, peer: peer.callMs, unit: 'ms', lowerIsBetter: true });
  } finally {
    desktop.remove();
  }
}
