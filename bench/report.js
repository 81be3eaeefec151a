'use strict';
// What a benchmark hands to bench/run.js, besides the lines it prints for a
// reader. run.js gives each benchmark's process a file in
// STAGEGLASS_BENCH_REPORT and reads one JSON record per line from it once the
// process has ended; a benchmark run alone has no such file and these calls
// do nothing. Each record is written at once, so the figures measured before
// a crash still reach the table.
//
// Call these after the timed sections, never inside them.
const fs = require('node:fs');

const file = process.env.STAGEGLASS_BENCH_REPORT;
// Only the process run.js started writes to the file, not the processes a
// benchmark starts in turn.
delete process.env.STAGEGLASS_BENCH_REPORT;

function write(entry) {
  if (file) fs.appendFileSync(file, `${JSON.stringify(entry)}\n`);
}

// One figure of ours beside the same figure of the nearest peer, measured in
// the same run. `peer` is null for a figure that has none (it is shown for
// context, with no ratio). `lowerIsBetter` says which way wins: true for
// times and counts of work, false for rates. `unit` may be empty for a bare count.
function record({ bench, figure, ours, peer = null, unit, lowerIsBetter }) {
  if (typeof ours !== 'number' || (peer !== null && typeof peer !== 'number'))
    throw new TypeError(`record: ${bench} ${figure}: ours and peer must be numbers`);
  write({ kind: 'figure', bench, figure, ours, peer, unit, lowerIsBetter: Boolean(lowerIsBetter) });
}

// The sizes this run used (counts, rounds, batch sizes), shown beside the table.
function sizes(bench, text) {
  write({ kind: 'sizes', bench, text });
}

// Why a benchmark measured nothing, or stopped before the end: the table shows
// the reason in place of the missing figures.
function unable(bench, reason) {
  write({ kind: 'unable', bench, reason });
}

module.exports = { record, sizes, unable };
