'use strict';
// imageApps over a desktop of 200 picture editors with icons (half 48 px PNG
// files scaled down, half SVG files drawn at 32 px), against GIO's own listing
// of the same applications without icons (apps_gio_listing, built beside the
// addon), both in fresh processes with the same environment. Each side reports
// its first call, when GIO reads the desktop entries, and the mean of the
// calls after it, when GIO answers from the index it keeps.
//
//   node bench/apps.js [applications] [calls]
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runIsolated } = require('../fixtures/isolated');
const { Desktop, solidPng, solidSvg, hicolorFolders } = require('../fixtures/apps-fixture');
const report = require('./report');

const applications = Number(process.argv[2] ?? 200);
const calls = Number(process.argv[3] ?? 20);
const buildFolder = require('../build-folder');

function makeDesktop() {
  const desktop = new Desktop('stageglass-apps-bench-');
  desktop.addTheme('system', 'hicolor', { folders: hicolorFolders });
  for (let i = 0; i < applications; i++) {
    const colour = [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256, 255];
    if (i % 2 === 0) desktop.addIcon('system', `hicolor/48x48/apps/editor-${i}.png`, solidPng(48, 48, colour));
    else desktop.addIcon('system', `hicolor/scalable/apps/editor-${i}.svg`, solidSvg(colour));
    desktop.addEntry({ id: `org.example.Editor${i}`, name: `Editor ${i}`, icon: `editor-${i}` });
  }
  desktop.setDefault('org.example.Editor0');
  desktop.writeMimeCaches();
  return desktop;
}

function measureExport(env) {
  const { json, stderr } = runIsolated(`
    const sg = require('stageglass');
    (async () => {
      let start = performance.now();
      const first = await sg.imageApps();
      const firstMs = performance.now() - start;
      start = performance.now();
      for (let i = 0; i < ${calls}; i++) await sg.imageApps();
      const callMs = (performance.now() - start) / ${calls};
      console.log(JSON.stringify({ apps: first.length, icons: first.filter((app) => app.icon).length, firstMs, callMs }));
    })();
  `, { env, timeout: 300_000 });
  if (!json) throw new Error(`imageApps run failed: ${stderr}`);
  return json;
}

function measurePeer(env) {
  const helper = path.join(buildFolder, 'apps_gio_listing');
  const result = spawnSync(helper, [String(calls)], { env: { ...process.env, ...env }, encoding: 'utf8' });
  if (result.status !== 0) return null;
  return JSON.parse(result.stdout.trim());
}

const ms = (value) => `${value.toFixed(2)} ms`;

const desktop = makeDesktop();
try {
  const exported = measureExport(desktop.env);
  const peer = measurePeer(desktop.env);
  console.log(`picture apps: ${applications} applications, ${exported.apps} listed, ${exported.icons} icons, ${calls} calls after the first`);
  console.log(`imageApps        first ${ms(exported.firstMs)}, then ${ms(exported.callMs)} per call, ${ms(exported.callMs / Math.max(1, exported.icons))} per icon`);
  report.sizes('apps', `${applications} applications with icons, ${calls} calls after the first`);
  if (!peer) {
    console.log(`GIO listing: ${path.join(buildFolder, 'apps_gio_listing')} did not run (build with STAGEGLASS_BENCH=ON)`);
    report.record({ bench: 'apps', figure: 'imageApps first call (GIO listing did not run)', ours: exported.firstMs, unit: 'ms', lowerIsBetter: true });
    report.record({ bench: 'apps', figure: 'imageApps later calls (GIO listing did not run)', ours: exported.callMs, unit: 'ms', lowerIsBetter: true });
  } else {
    // The peer lists the same entries without icons: the ratio includes the icons' cost.
    report.record({ bench: 'apps', figure: 'imageApps first call vs GIO listing (no icons)', ours: exported.firstMs, peer: peer.firstMs, unit: 'ms', lowerIsBetter: true });
    report.record({ bench: 'apps', figure: 'imageApps later calls vs GIO listing (no icons)', ours: exported.callMs, peer: peer.callMs, unit: 'ms', lowerIsBetter: true });
    console.log(`GIO listing      first ${ms(peer.firstMs)}, then ${ms(peer.callMs)} per call (${peer.apps} applications, no icons)`);
    console.log(`ratio imageApps / GIO listing: first ${(exported.firstMs / peer.firstMs).toFixed(1)}x, then ${(exported.callMs / peer.callMs).toFixed(1)}x`);
    const iconShare = (exported.callMs - peer.callMs) / Math.max(1, exported.icons);
    console.log(`icons: ${ms(iconShare)} per icon beyond GIO's listing`);
    report.record({ bench: 'apps', figure: "imageApps per icon, beyond GIO's listing", ours: iconShare, unit: 'ms', lowerIsBetter: true });
  }
} finally {
  desktop.remove();
}
