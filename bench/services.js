'use strict';
// forcedPreferences reads its files anew on every call. This sets that cost
// against the nearest peer, the same reading done in JavaScript with Node's
// own synchronous calls (no-follow opens, an fstat check, JSON.parse, the
// same merge), over the same managed folder in one run. Prints times and the
// ratio; never fails. Needs root, since only root's files count.
//
//   node bench/services.js [rounds] [files] [keys per file]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { forcedPreferences } = require('stageglass');
const testkit = require('stageglass/testkit');
const report = require('./report');

const rounds = Number(process.argv[2] ?? 2000);
const fileCount = Number(process.argv[3] ?? 3);
const keysPerFile = Number(process.argv[4] ?? 20);

function peer(folder, identifier, keys) {
  const app = path.join(folder, identifier);
  const forced = new Map();
  const rootAlone = (fd, isType) => {
    const status = fs.fstatSync(fd);
    return isType(status) && status.uid === 0 && (status.mode & 0o022) === 0;
  };
  for (const folderPath of [folder, app]) {
    const fd = fs.openSync(folderPath, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY | fs.constants.O_NOFOLLOW);
    try {
      if (!rootAlone(fd, (s) => s.isDirectory())) return {};
    } finally {
      fs.closeSync(fd);
    }
  }
  const names = fs.readdirSync(app).filter((n) => n.length > 5 && !n.startsWith('.') && n.endsWith('.json')).sort();
  for (const name of names) {
    let fd;
    try {
      fd = fs.openSync(path.join(app, name), fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
      if (!rootAlone(fd, (s) => s.isFile())) continue;
      const document = JSON.parse(fs.readFileSync(fd, 'utf8'));
      if (document === null || typeof document !== 'object' || Array.isArray(document)) continue;
      for (const [key, value] of Object.entries(document)) forced.set(key, value);
    } catch {
      continue;
    } finally {
      if (fd !== undefined) fs.closeSync(fd);
    }
  }
  const result = {};
  for (const key of keys) {
    const value = forced.get(key);
    if (['boolean', 'number', 'string'].includes(typeof value)) result[key] = value;
  }
  return result;
}

function timed(run) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; ++i) run();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function main() {
  if (process.getuid?.() !== 0) {
    console.log('bench/services.js: run as root; only root-owned files force anything, so there is nothing to measure');
    report.unable('services', 'skipped: needs root: only root-owned files force anything, so there is nothing to measure');
    return;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-bench-services-'));
  try {
    const identifier = 'org.example.Bench';
    fs.mkdirSync(path.join(folder, identifier), { mode: 0o755 });
    for (let f = 0; f < fileCount; ++f) {
      const members = {};
      for (let k = 0; k < keysPerFile; ++k) members[`Key${k}`] = k % 3 === 0 ? `value ${f}` : k % 3 === 1 ? k * f : (k + f) % 2 === 0;
      fs.writeFileSync(path.join(folder, identifier, `${f}.json`), JSON.stringify(members), { mode: 0o644 });
    }
    testkit.setManagedPreferencesFolder(folder);
    const keys = Array.from({ length: keysPerFile }, (_, k) => `Key${k}`);
    const native = () => forcedPreferences(identifier, keys);
    const js = () => peer(folder, identifier, keys);
    const same = JSON.stringify(native()) === JSON.stringify(js());

    let nativeMs = 0;
    let jsMs = 0;
    timed(native); // warm-up
    timed(js);
    for (let pass = 0; pass < 4; ++pass) {
      if (pass % 2 === 0) {
        nativeMs += timed(native);
        jsMs += timed(js);
      } else {
        jsMs += timed(js);
        nativeMs += timed(native);
      }
    }
    const calls = rounds * 4;
    const line = (name, ms) => console.log(`${name.padEnd(34)} ${ms.toFixed(1).padStart(9)} ms  ${(ms * 1000 / calls).toFixed(1).padStart(7)} µs/call`);
    console.log(`${calls} calls each, ${fileCount} files of ${keysPerFile} keys, ${keys.length} keys asked (same answer: ${same})`);
    line('forcedPreferences', nativeMs);
    line('the same reading in JavaScript', jsMs);
    console.log(`time ratio forcedPreferences / JavaScript peer: ${(nativeMs / jsMs).toFixed(2)}`);
    report.sizes('services', `${calls} calls each, ${fileCount} files of ${keysPerFile} keys, ${keys.length} keys asked, same answer: ${same}`);
    report.record({ bench: 'services', figure: 'forcedPreferences vs the same reading in JavaScript', ours: nativeMs * 1000 / calls, peer: jsMs * 1000 / calls, unit: 'µs', lowerIsBetter: true });
  } finally {
    testkit.setManagedPreferencesFolder(null);
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main();
