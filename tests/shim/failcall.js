'use strict';
// Runs a test's child under the failing-call shim (failcall.c), and, in that
// child, arms the shim around one call.
//
// In the test:  const { shim, runUnderShim } = require('../shim/failcall');
//               if (!shim.ready) return t.skip(shim.reason);
//               const { json } = runUnderShim(`...child source...`);
// In the child: const { armed } = require(process.env.FAILCALL_HELPER);
//               const { value, error, hits } = armed([{ call: 'openat', nth: 1, errno: 'EMFILE', path: 'managed' }],
//                                             () => sg.forcedPreferences('app', ['A']));
// `armed` also takes an async function and then returns a promise. `hits`
// holds, per rule, how many calls it made fail: a test checks it, so that a
// rule that never matched cannot pass for a mended fault.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const build = require('../../build-folder');
const { underSanitizer } = require('../../fixtures/isolated');

const library = path.join(build, 'libfailcall.so');

const shim = fs.existsSync(library)
  ? { ready: true, reason: '' }
  : { ready: false, reason: `needs the failing-call shim, built by scripts/build into ${library}` };
// A sanitizer's runtime, preloaded before the shim, serves every allocation
// itself: the shim's malloc, calloc and realloc are never called. A test
// that fails allocations checks `allocations.ready` (else skips with its
// reason) instead of `shim.ready`.
const allocations = !shim.ready ? shim
  : underSanitizer ? { ready: false, reason: 'the preloaded sanitizer runtime serves every allocation before the shim can make it fail' }
    : shim;

// Runs `source` in a fresh Node process with the shim preloaded (after any
// library already preloaded, such as a sanitizer's runtime) and a control
// file of its own. Takes and returns what helpers.runIsolated does.
function runUnderShim(source, { env = {}, ...options } = {}) {
  const { runIsolated } = require('../js/helpers');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-failcall-'));
  try {
    const preload = [process.env.LD_PRELOAD, library].filter(Boolean).join(':');
    return runIsolated(source, {
      ...options,
      env: { ...env, LD_PRELOAD: preload, FAILCALL_CONTROL: path.join(folder, 'control'), FAILCALL_HELPER: __filename },
    });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// `under`: only calls made from a library whose file name holds it count
// (see failcall.c), e.g. 'stageglass' for the addon's own calls; with
// `armingThread: true`, only those on the thread that calls `armed`.
function ruleLine({ call, nth = 1, errno, times = 1, path: part, under, armingThread = false }) {
  if (!/^\w+$/.test(call) || !/^\w+$/.test(String(errno))) throw new TypeError('a rule names a call and an errno');
  for (const field of [part, under]) {
    if (field !== undefined && (/\s/.test(field) || field === '')) throw new TypeError('a rule\'s path and caller parts hold no white space');
  }
  if (armingThread && under === undefined) throw new TypeError('a rule for the arming thread names its caller');
  const fields = [call, nth, errno, times, part ?? (under !== undefined ? '*' : undefined), under,
    armingThread ? 'armer' : undefined];
  return fields.filter((field) => field !== undefined).join(' ');
}

// Arms the rules, runs `fn`, disarms, and gives { value, error, hits }:
// what `fn` returned or threw; with an async `fn`, a promise of that, once
// its promise settled (the shim stays armed until then). `counted` holds, per
// rule, how many calls it counted, failed or not.
function armed(rules, fn) {
  const control = process.env.FAILCALL_CONTROL;
  if (!control) throw new Error('armed() runs only in a child started by runUnderShim');
  const hitsFile = `${control}.hits`;
  fs.rmSync(hitsFile, { force: true });
  // The shim reads the file on every call it stands in front of: written
  // elsewhere first, it appears whole.
  fs.writeFileSync(`${control}.new`, `${rules.map(ruleLine).join('\n')}\n`);
  fs.renameSync(`${control}.new`, control);
  // A call the shim stands in front of, on the control file (which no rule
  // counts), arms the rules now, the allocation calls' too.
  fs.accessSync(control);
  const disarm = (outcome) => {
    fs.rmSync(control, { force: true });
    const text = fs.existsSync(hitsFile) ? fs.readFileSync(hitsFile, 'utf8') : '';
    const lines = text.split('\n').filter((line) => line.trim()).map((line) => line.trim().split(/\s+/).map(Number));
    return {
      ...outcome,
      hits: rules.map((_, i) => lines[i]?.[0] ?? 0),
      counted: rules.map((_, i) => lines[i]?.[1] ?? 0),
    };
  };
  let value;
  try {
    value = fn();
  } catch (error) {
    return disarm({ error });
  }
  if (value && typeof value.then === 'function') {
    return value.then((settled) => disarm({ value: settled }), (error) => disarm({ error }));
  }
  return disarm({ value });
}

module.exports = { shim, allocations, runUnderShim, armed, library };
