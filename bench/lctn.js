'use strict';
// lctn's start: the time from starting `lctn first-line` (the launcher, its
// host and the embedded runtime running the tests' application) to the
// application's first line on standard output, against `node main.js
// first-line` (the same script on the Node that runs the benchmarks), both
// in fresh processes, alternating, and the same with stageglass loaded before
// the line. The resident memory of each is read once the line has arrived.
// Medians are reported; the fastest runs are printed beside them, since on a
// shared machine they come nearest to each side's own cost.
//
//   node bench/lctn.js [runs]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const report = require('./report');

const runs = Number(process.argv[2] ?? 20);
const lctn = path.join(require('../build-folder'), 'launcher', 'testing-app', 'bin', 'lctn');
const script = path.join(path.dirname(path.dirname(lctn)), 'Resources', 'app', 'main.js');

// Kilobytes of a live process's memory: now (VmRSS) and at its peak (VmHWM).
function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm'))[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

function firstLine(program, args) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let seen = '';
    let result = null;
    child.on('error', reject);
    child.stdout.on('data', (data) => {
      if (result) return;
      seen += data;
      if (!seen.includes('\n')) return;
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      result = { ms, ...memoryOf(child.pid) };
      child.stdin.end();
    });
    child.on('close', (status) => {
      if (status !== 0 || !result) reject(new Error(`${program} ${args.join(' ')} ended with ${status} before its first line`));
      else resolve(result);
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function main() {
  if (!fs.existsSync(lctn)) {
    report.unable('lctn', `${lctn} is missing: build with STAGEGLASS_TESTS on`);
    console.log(`${lctn} is missing: build with STAGEGLASS_TESTS on`);
    return;
  }
  report.sizes('lctn', `${runs} runs of each, alternating; medians`);
  for (const what of ['plain', 'addon']) {
    const args = ['first-line', what];
    const ours = [];
    const peer = [];
    // One of each first, unmeasured, so that both start from warm file caches.
    await firstLine(lctn, args);
    await firstLine(process.execPath, [script, ...args]);
    for (let i = 0; i < runs; i++) {
      ours.push(await firstLine(lctn, args));
      peer.push(await firstLine(process.execPath, [script, ...args]));
    }
    const figures = (list) => ({
      ms: median(list.map((r) => r.ms)),
      fastest: Math.min(...list.map((r) => r.ms)),
      rss: median(list.map((r) => r.rss)),
      peak: median(list.map((r) => r.peak)),
    });
    const a = figures(ours);
    const b = figures(peer);
    const label = what === 'addon' ? ', stageglass loaded' : '';
    console.log(
      `to the first line${label}: lctn ${a.ms.toFixed(1)} ms, node ${process.versions.node} ${b.ms.toFixed(1)} ms, ` +
        `ratio ${(a.ms / b.ms).toFixed(2)} (fastest runs ${a.fastest.toFixed(1)} and ${b.fastest.toFixed(1)} ms, ratio ${(a.fastest / b.fastest).toFixed(2)}); resident lctn ${(a.rss / 1024).toFixed(1)} MiB (peak ${(a.peak / 1024).toFixed(1)}), ` +
        `node ${(b.rss / 1024).toFixed(1)} MiB (peak ${(b.peak / 1024).toFixed(1)})`,
    );
    report.record({ bench: 'lctn', figure: `start to the first line${label} vs node ${process.versions.node}`, ours: a.ms, peer: b.ms, unit: 'ms', lowerIsBetter: true });
    report.record({ bench: 'lctn', figure: `resident memory at the first line${label} vs node`, ours: a.rss / 1024, peer: b.rss / 1024, unit: 'MiB', lowerIsBetter: true });
  }
}

main().catch((error) => {
  report.unable('lctn', `could not finish: ${error.message}`);
  console.error(error);
});
