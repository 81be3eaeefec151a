'use strict';
// folderLocationsBySecond over 10,000 folders of one loop-mounted ext4 image,
// against fs.promises.stat on the same 10,000 known paths in the same run:
// folders per second, and system calls per folder counted with strace.
//
//   node bench/volumes.js            (as root; needs losetup, mount, strace)
//
// Never fails a build: when it cannot run here it says why and exits 0.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Images, whyNoImages, randomUuid, identityOf } = require('../fixtures/volume-images');
const report = require('./report');

const root = path.join(__dirname, '..');
const COUNT = 10_000;
const ROUNDS = 5;

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Total system calls of a Node child running `mode` over the folders listed
// in `listFile`, from strace's summary.
function syscalls(mode, listFile) {
  const out = path.join(os.tmpdir(), `stageglass-bench-strace-${process.pid}-${mode}.txt`);
  const child = `
    const sg = require('stageglass');
    const fs = require('node:fs');
    const { folders, paths } = JSON.parse(fs.readFileSync(${JSON.stringify(listFile)}, 'utf8'));
    const run = { idle: async () => {}, lookup: () => sg.folderLocationsBySecond(folders),
      stat: () => Promise.all(paths.map((p) => fs.promises.stat(p))) };
    run[${JSON.stringify(mode)}]().then(() => {});
  `;
  const result = spawnSync('strace', ['-f', '-c', '-o', out, process.execPath, '-e', child], { cwd: root, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`strace failed: ${result.stderr}`);
  const summary = fs.readFileSync(out, 'utf8');
  fs.rmSync(out, { force: true });
  const total = summary.split('\n').find((line) => /\stotal$/.test(line));
  return Number(total.trim().split(/\s+/)[3]);
}

// How often one lookup call opens the mount table.
function mountTableReads(listFile) {
  const out = path.join(os.tmpdir(), `stageglass-bench-openat-${process.pid}.txt`);
  const child = `
    const sg = require('stageglass');
    const { folders } = JSON.parse(require('node:fs').readFileSync(${JSON.stringify(listFile)}, 'utf8'));
    sg.folderLocationsBySecond(folders).then(() => {});
  `;
  spawnSync('strace', ['-f', '-e', 'trace=openat', '-o', out, process.execPath, '-e', child], { cwd: root });
  const lines = fs.readFileSync(out, 'utf8').split('\n').filter((line) => line.includes('/proc/self/mountinfo'));
  fs.rmSync(out, { force: true });
  return lines.length;
}

// Peak memory a lookup call adds while it reads `count` folder identities
// (every element its own object and strings), against the memory the array
// itself took: the reading must not keep each element's values alive at once.
function readingMemory(count) {
  const child = `
    const sg = require('stageglass');
    const before = process.resourceUsage().maxRSS;
    const folders = [];
    for (let i = 0; i < ${count}; i++) {
      folders.push({ volume: (i % 16).toString(16).repeat(32), ino: String(1000000 + i), born: String(1700000000 + i) });
    }
    const built = process.resourceUsage().maxRSS;
    sg.folderStandingsBySecond(folders);
    const read = process.resourceUsage().maxRSS;
    console.log(JSON.stringify({ array: built - before, reading: read - built }));
  `;
  const result = spawnSync(process.execPath, ['-e', child], { cwd: root, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`the memory child failed: ${result.stderr}`);
  return JSON.parse(result.stdout.trim().split('\n').pop());
}

async function main() {
  const why = whyNoImages() ?? (spawnSync('strace', ['-V']).error ? 'strace is not installed' : null);
  if (why) {
    console.log(`bench/volumes.js: skipped: ${why}`);
    report.unable('volumes', `skipped: ${why}`);
    return;
  }
  const stageglass = require('stageglass');
  const images = new Images();
  try {
    const uuid = randomUuid();
    const point = images.mount(images.make(uuid, { megabytes: 64, inodes: 16384 }));
    const paths = [];
    for (let i = 0; i < COUNT; i++) {
      const folder = path.join(point, `group ${Math.floor(i / 100)}`, `folder ${i}`);
      fs.mkdirSync(folder, { recursive: true });
      paths.push(folder);
    }
    const folders = paths.map((folder) => identityOf(folder, uuid));
    const listFile = path.join(images.folder, 'folders.json');
    fs.writeFileSync(listFile, JSON.stringify({ folders, paths }));

    // Both see warm caches: one pass of each before the timed rounds.
    const check = await stageglass.folderLocationsBySecond(folders);
    const present = check.filter((answer, i) => answer.standing === 'present' && answer.path === paths[i]).length;
    if (present !== COUNT) throw new Error(`only ${present} of ${COUNT} folders were found present at their paths`);
    await Promise.all(paths.map((p) => fs.promises.stat(p)));

    const lookupTimes = [];
    const statTimes = [];
    for (let round = 0; round < ROUNDS; round++) {
      lookupTimes.push(await timed(() => stageglass.folderLocationsBySecond(folders)));
      statTimes.push(await timed(() => Promise.all(paths.map((p) => fs.promises.stat(p)))));
    }
    const lookupRate = COUNT / median(lookupTimes);
    const statRate = COUNT / median(statTimes);

    const idle = syscalls('idle', listFile);
    const lookupCalls = (syscalls('lookup', listFile) - idle) / COUNT;
    const statCalls = (syscalls('stat', listFile) - idle) / COUNT;

    console.log(`folders: ${COUNT} on one mounted ext4 image, median of ${ROUNDS} rounds`);
    console.log(`folderLocationsBySecond: ${Math.round(lookupRate).toLocaleString('en')} folders/s, ${lookupCalls.toFixed(1)} system calls per folder`);
    console.log(`fs.promises.stat:        ${Math.round(statRate).toLocaleString('en')} paths/s, ${statCalls.toFixed(1)} system calls per path`);
    console.log(`ratio (lookup / stat):   ${(statRate / lookupRate).toFixed(2)}x the time (goal: at most 1.30), ${(lookupCalls / statCalls).toFixed(2)}x the system calls`);
    const mountTableOpens = mountTableReads(listFile);
    console.log(`mount table reads per lookup call: ${mountTableOpens}`);
    const MEMORY_COUNT = 1_000_000;
    const memory = readingMemory(MEMORY_COUNT);
    console.log(`reading ${MEMORY_COUNT.toLocaleString('en')} identities: ${(memory.reading / 1024).toFixed(0)} MB at peak beyond the array's own ${(memory.array / 1024).toFixed(0)} MB (${(memory.reading / memory.array).toFixed(2)}x)`);

    report.sizes('volumes', `${COUNT} folders on one ext4 image, median of ${ROUNDS} rounds`);
    report.record({ bench: 'volumes', figure: 'folderLocationsBySecond vs fs.promises.stat', ours: lookupRate, peer: statRate, unit: 'folders/s', lowerIsBetter: false });
    report.record({ bench: 'volumes', figure: 'system calls per folder vs per stat', ours: lookupCalls, peer: statCalls, unit: 'syscalls', lowerIsBetter: true });
    report.record({ bench: 'volumes', figure: 'mount table reads per lookup call', ours: mountTableOpens, unit: '', lowerIsBetter: true });
    report.record({ bench: 'volumes', figure: `peak memory reading ${MEMORY_COUNT} identities vs the array's own`, ours: memory.reading, peer: memory.array, unit: 'KB', lowerIsBetter: true });
  } finally {
    images.cleanup();
  }
}

main().catch((error) => {
  console.log(`bench/volumes.js: could not finish: ${error.message}`);
  report.unable('volumes', `could not finish: ${error.message}`);
});
