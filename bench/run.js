'use strict';
// Runs every benchmark of this folder, each in a process of its own so that
// one benchmark's state (its model, its caches, its heap) or its crash cannot
// touch another's figures, one after the other so that they do not compete
// for the cores, and prints one table of what they reported through
// bench/report.js. Always exits 0: a benchmark informs, it never fails a build.
//
//   node bench/run.js [--verbose] [benchmark ...]     (npm run bench builds first)
//
// --verbose also prints each benchmark's own output. STAGEGLASS_BENCH_TIMEOUT
// is how many seconds one benchmark may take (300 unless set).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const folder = __dirname;
const root = path.join(folder, '..');
const notBenchmarks = new Set(['run.js', 'report.js']);
const timeoutSeconds = Number(process.env.STAGEGLASS_BENCH_TIMEOUT ?? 300);

function benchmarks(selected) {
  const all = fs
    .readdirSync(folder)
    .filter((name) => name.endsWith('.js') && !notBenchmarks.has(name))
    .map((name) => name.slice(0, -3))
    .sort();
  if (selected.length === 0) return all;
  for (const name of selected) if (!all.includes(name)) throw new Error(`no benchmark bench/${name}.js (there are: ${all.join(', ')})`);
  return all.filter((name) => selected.includes(name));
}

function lastLine(text) {
  return (text ?? '').trim().split('\n').filter(Boolean).at(-1) ?? '';
}

// One benchmark in a child process; its records, and why it stopped early if
// it did.
function run(name, verbose) {
  const reportFile = path.join(os.tmpdir(), `stageglass-bench-${process.pid}-${name}.jsonl`);
  fs.rmSync(reportFile, { force: true });
  const start = process.hrtime.bigint();
  const child = spawnSync(process.execPath, [path.join(folder, `${name}.js`)], {
    cwd: root,
    env: { ...process.env, STAGEGLASS_BENCH_REPORT: reportFile },
    encoding: 'utf8',
    timeout: timeoutSeconds * 1000,
    killSignal: 'SIGKILL',
    maxBuffer: 64 * 1024 * 1024,
  });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (verbose) {
    process.stderr.write(`--- bench/${name}.js\n${child.stdout ?? ''}${child.stderr ?? ''}`);
  }

  let entries = [];
  try {
    entries = fs.readFileSync(reportFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } catch (error) {
    if (error.code !== 'ENOENT') entries = [{ kind: 'unable', reason: `unreadable report: ${error.message}` }];
  } finally {
    fs.rmSync(reportFile, { force: true });
  }

  let stopped = null;
  if (child.error?.code === 'ETIMEDOUT') stopped = `stopped after ${timeoutSeconds} s (STAGEGLASS_BENCH_TIMEOUT)`;
  else if (child.error) stopped = `could not start: ${child.error.message}`;
  else if (child.signal) stopped = `ended by ${child.signal}`;
  else if (child.status !== 0) stopped = `exit status ${child.status}: ${lastLine(child.stderr) || lastLine(child.stdout)}`;
  else if (entries.length === 0) stopped = `reported nothing: ${lastLine(child.stdout) || 'no output'}`;
  return { name, entries, stopped, seconds };
}

function number(value) {
  if (!Number.isFinite(value)) return String(value);
  if (Number.isInteger(value)) return value.toLocaleString('en');
  const magnitude = Math.abs(value);
  if (magnitude >= 1000) return Math.round(value).toLocaleString('en');
  if (magnitude >= 100) return value.toFixed(0);
  if (magnitude >= 10) return value.toFixed(1);
  return value.toFixed(2);
}

function table(results) {
  const rows = [['benchmark', 'figure', 'ours', 'peer', 'ours/peer', 'better']];
  for (const { name, entries, stopped } of results) {
    for (const entry of entries) {
      if (entry.kind === 'figure') {
        const hasPeer = typeof entry.peer === 'number';
        rows.push([
          name,
          entry.figure,
          `${number(entry.ours)} ${entry.unit ?? ''}`.trimEnd(),
          hasPeer ? `${number(entry.peer)} ${entry.unit ?? ''}`.trimEnd() : '-',
          hasPeer ? (entry.ours / entry.peer).toFixed(2) : '-',
          entry.lowerIsBetter ? 'lower' : 'higher',
        ]);
      } else if (entry.kind === 'unable') {
        rows.push([name, entry.reason]);
      }
    }
    if (stopped) rows.push([name, `did not finish: ${stopped}`]);
  }
  const widths = rows[0].map((_, column) => Math.max(...rows.filter((row) => row.length > 2).map((row) => row[column].length)));
  const numeric = new Set([2, 3, 4]);
  const lines = rows.map((row) => {
    if (row.length === 2) return `${row[0].padEnd(widths[0])}  ${row[1]}`;
    return row
      .map((cell, column) => (numeric.has(column) ? cell.padStart(widths[column]) : cell.padEnd(widths[column])))
      .join('  ')
      .trimEnd();
  });
  lines.splice(1, 0, widths.map((width) => '-'.repeat(width)).join('  '));
  return lines;
}

function main() {
  const args = process.argv.slice(2);
  const verbose = args.includes('--verbose');
  const names = benchmarks(args.filter((arg) => arg !== '--verbose'));

  const startedAt = new Date();
  const loadBefore = os.loadavg()[0];
  const results = [];
  for (const name of names) {
    process.stderr.write(`bench/${name}.js ... `);
    const result = run(name, verbose);
    process.stderr.write(`${result.seconds.toFixed(1)} s${result.stopped ? ` (${result.stopped})` : ''}\n`);
    results.push(result);
  }
  const loadAfter = os.loadavg()[0];
  const totalSeconds = results.reduce((sum, { seconds }) => sum + seconds, 0);

  const cpu = os.cpus()[0]?.model?.trim() ?? 'unknown processor';
  const when = startedAt.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
  console.log(
    `stageglass benchmarks, ${when}: ${os.availableParallelism()} cores (${cpu}), Node ${process.version}, ` +
      `${os.platform()} ${os.release()} ${os.arch()}`,
  );
  console.log(
    `load average (1 min) ${loadBefore.toFixed(1)} before, ${loadAfter.toFixed(1)} after; ` +
      `${results.length} benchmarks in ${totalSeconds.toFixed(0)} s, one at a time, each in its own process`,
  );
  console.log('ours/peer: our figure over the peer\'s, both measured in this run; "better" says which way wins');
  console.log('');
  for (const line of table(results)) console.log(line);
  console.log('');
  console.log('sizes:');
  for (const { name, entries, seconds } of results) {
    const text = entries.filter((entry) => entry.kind === 'sizes').map((entry) => entry.text).join('; ');
    console.log(`  ${name.padEnd(10)} ${text || '-'} (${seconds.toFixed(1)} s)`);
  }
}

try {
  main();
} catch (error) {
  console.error(`bench/run.js: ${error.message}`);
}
