// A node:test reporter for a person reading the test command's output: one
// line a finished file, every failure with its error, every skip with its
// reason, the standard error of the files, and the counts at the end. Each
// test is counted once: a test with subtests counts only where it failed
// with none of its subtests failing (a failing hook, say). The counts also go
// to STAGEGLASS_REPORT_COUNTS, for the closing table of the test command.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { inspect } from 'node:util';

const label = process.env.STAGEGLASS_REPORT_LABEL || 'tests';
const root = process.cwd();
const shown = (file) => (file ? path.relative(root, file) : '(no file)');
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
const indent = (text) => text.replace(/^/gm, '    ');

function errorText(error) {
  // The runner wraps what the test threw; the wrapped error says more.
  const cause = error?.code === 'ERR_TEST_FAILURE' && error.cause !== undefined ? error.cause : error;
  return cause instanceof Error ? inspect(cause, { depth: 4 }) : String(cause);
}

export default async function* report(source) {
  const totals = { passed: 0, failed: 0, skipped: 0 };
  const files = new Map(); // file -> { counts, names by nesting, children results by nesting }
  const of = (file) => {
    if (!files.has(file)) files.set(file, { counts: { passed: 0, failed: 0, skipped: 0 }, names: [], children: [], milliseconds: 0 });
    return files.get(file);
  };
  const count = (entry, what) => {
    entry.counts[what]++;
    totals[what]++;
  };

  // The runner reports the results file by file, after it has told which
  // files are complete: a file's line comes when the results of another
  // begin, or at the end.
  let finished = null;
  const fileLine = () => {
    const { counts, milliseconds } = of(finished);
    const line = `  ${shown(finished)}: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped (${seconds(milliseconds)})\n`;
    finished = null;
    return line;
  };

  for await (const { type, data } of source) {
    const result = type === 'test:pass' || type === 'test:fail';
    if (result && finished !== null && data.file !== finished) yield fileLine();
    if (result) finished = data.file;
    if (type === 'test:start') {
      of(data.file).names[data.nesting] = data.name;
    } else if (type === 'test:pass' || type === 'test:fail') {
      const entry = of(data.file);
      const kids = entry.children[data.nesting + 1] ?? { seen: false, failed: false };
      entry.children[data.nesting + 1] = { seen: false, failed: false };
      const mine = entry.children[data.nesting] ?? { seen: false, failed: false };
      entry.children[data.nesting] = { seen: true, failed: mine.failed || type === 'test:fail' };
      const where = [shown(data.file), ...entry.names.slice(0, data.nesting), data.name].join(' › ');
      if (type === 'test:fail') {
        if (kids.failed) continue;
        count(entry, 'failed');
        yield `✖ ${where} (${seconds(data.details?.duration_ms ?? 0)})\n${indent(errorText(data.details?.error))}\n`;
      } else if (!kids.seen) {
        if (data.skip !== undefined && data.skip !== false) {
          count(entry, 'skipped');
          yield `- skipped: ${where}${typeof data.skip === 'string' ? `: ${data.skip}` : ''}\n`;
        } else if (data.todo !== undefined && data.todo !== false) {
          count(entry, 'skipped');
          yield `- to do: ${where}${typeof data.todo === 'string' ? `: ${data.todo}` : ''}\n`;
        } else {
          count(entry, 'passed');
        }
      }
    } else if (type === 'test:complete' && data.nesting === 0 && data.file && data.name === data.file) {
      of(data.file).milliseconds = data.details?.duration_ms ?? 0;
    } else if (type === 'test:stderr') {
      yield indent(`${shown(data.file)} (standard error): ${data.message}`).trimEnd() + '\n';
    }
  }
  if (finished !== null) yield fileLine();
  const summary = `${totals.passed} passed, ${totals.failed} failed, ${totals.skipped} skipped`;
  if (process.env.STAGEGLASS_REPORT_COUNTS) writeFileSync(process.env.STAGEGLASS_REPORT_COUNTS, `${summary}\n`);
  yield `${label}: ${summary}\n`;
}
