'use strict';
// The file calls against Node's own nearest calls, over the same batches in
// one run: renameNoReplace against fs.promises.rename, dataless against
// fs.promises.stat. Prints times and ratios; never fails.
//
//   node bench/files.js [batches] [batch size]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const sg = require('stageglass');
const testkit = require('stageglass/testkit');
const report = require('./report');

const batches = Number(process.argv[2] ?? 40);
const size = Number(process.argv[3] ?? 250);

async function timed(run) {
  const start = process.hrtime.bigint();
  await run();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-bench-files-'));
  try {
    const a = Array.from({ length: size }, (_, i) => path.join(folder, `a${i}`));
    const b = Array.from({ length: size }, (_, i) => path.join(folder, `b${i}`));
    for (const file of a) fs.writeFileSync(file, 'x');
    // A store with marks in it, as an application with cloud files has.
    a.slice(0, size / 10).forEach((file) => testkit.setDataless(file, true));

    const totals = { renameNoReplace: 0, rename: 0, dataless: 0, stat: 0 };
    const batch = (call, from, to) => () => Promise.all(from.map((file, i) => call(file, to[i])));
    // One warm-up round, then the measured ones, alternating which goes first.
    for (let round = -1; round < batches; ++round) {
      const measure = async (name, run) => {
        const ms = await timed(run);
        if (round >= 0) totals[name] += ms;
      };
      if (round % 2 === 0) {
        await measure('renameNoReplace', batch(sg.renameNoReplace, a, b));
        await measure('rename', batch(fs.promises.rename, b, a));
        await measure('dataless', batch(sg.dataless, a, a));
        await measure('stat', batch(fs.promises.stat, a, a));
      } else {
        await measure('rename', batch(fs.promises.rename, a, b));
        await measure('renameNoReplace', batch(sg.renameNoReplace, b, a));
        await measure('stat', batch(fs.promises.stat, a, a));
        await measure('dataless', batch(sg.dataless, a, a));
      }
    }

    const calls = batches * size;
    const line = (name, ms) =>
      console.log(`${name.padEnd(20)} ${ms.toFixed(1).padStart(9)} ms  ${Math.round(calls / (ms / 1000)).toLocaleString('en').padStart(10)} calls/s`);
    console.log(`${calls} calls each, ${batches} batches of ${size} at once, thread pool ${process.env.UV_THREADPOOL_SIZE ?? 4}`);
    line('renameNoReplace', totals.renameNoReplace);
    line('fs.promises.rename', totals.rename);
    line('dataless', totals.dataless);
    line('fs.promises.stat', totals.stat);
    console.log(`time ratio renameNoReplace / fs.promises.rename: ${(totals.renameNoReplace / totals.rename).toFixed(2)}`);
    console.log(`time ratio dataless / fs.promises.stat:          ${(totals.dataless / totals.stat).toFixed(2)}`);

    const rate = (ms) => calls / (ms / 1000);
    report.sizes('files', `${calls} calls each, ${batches} batches of ${size} at once, thread pool ${process.env.UV_THREADPOOL_SIZE ?? 4}`);
    report.record({ bench: 'files', figure: 'renameNoReplace vs fs.promises.rename', ours: rate(totals.renameNoReplace), peer: rate(totals.rename), unit: 'calls/s', lowerIsBetter: false });
    report.record({ bench: 'files', figure: 'dataless vs fs.promises.stat', ours: rate(totals.dataless), peer: rate(totals.stat), unit: 'calls/s', lowerIsBetter: false });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  report.unable('files', `could not finish: ${error.message}`);
});
