'use strict';
// Shared by the load and teardown tests: counts scaled for the sanitizer run,
// promises watched until each has settled exactly once, child processes run
// without blocking the test process, and the descriptor and memory figures.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { root } = require('./helpers');

// The sanitizer run preloads libasan into every Node process of the suite;
// instrumented code is several times slower there, so the load tests scale
// their counts down by `sanitizerFactor` (say so where they do).
const underSanitizer = /libasan/.test(process.env.LD_PRELOAD ?? '');
const sanitizerFactor = 10;
function scaled(count) {
  return underSanitizer ? Math.max(1, Math.floor(count / sanitizerFactor)) : count;
}

// Waits for every promise and answers, in order, what each settled with:
// { status: 'fulfilled', value } or { status: 'rejected', reason }. A
// promise that settles more than once (the native side resolving a freed or
// already settled deferred would show so) or never within `timeout` fails
// with the count of such promises, instead of hanging the test.
function settleEach(promises, { label, timeout = 60_000 } = {}) {
  const outcomes = new Array(promises.length);
  const counts = new Uint32Array(promises.length);
  let pending = promises.length;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`${label}: ${pending} of ${promises.length} promises never settled`));
    }, timeout);
    const done = () => {
      clearTimeout(timer);
      const twice = counts.filter((n) => n > 1).length;
      if (twice > 0) reject(new Error(`${label}: ${twice} promises settled more than once`));
      else resolve(outcomes);
    };
    if (pending === 0) return done();
    promises.forEach((promise, index) => {
      const settled = (outcome) => {
        counts[index] += 1;
        if (counts[index] > 1) return;
        outcomes[index] = outcome;
        if (--pending === 0) setImmediate(done); // a later duplicate would still show in counts
      };
      promise.then((value) => settled({ status: 'fulfilled', value }), (reason) => settled({ status: 'rejected', reason }));
    });
  });
}

// Runs `source` as a CommonJS script in a new Node process (with --expose-gc)
// and answers { status, signal, stdout, stderr, json } once it has ended; json
// is the last line of stdout parsed, when it parses. Asynchronous, so that a
// file can run several children at once.
function runChild(source, { args = [], env = process.env, timeout = 90_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', ...args, '-e', source], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      let json;
      const lines = stdout.trim().split('\n');
      try {
        json = JSON.parse(lines[lines.length - 1]);
      } catch {
        json = undefined;
      }
      resolve({ status, signal, stdout, stderr, json });
    });
  });
}

// The open descriptors of this process. Reading the folder opens one more,
// the same one each time, so two readings compare exactly.
function descriptorCount() {
  return fs.readdirSync('/proc/self/fd').length;
}

// Lets the loop turn a few times (finalizers the host defers run then) and
// collects garbage in between.
async function collect(rounds = 4) {
  for (let i = 0; i < rounds; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// The resident set and V8's heap after a full collection.
async function memoryAfterGc() {
  await collect();
  const { rss, heapTotal, heapUsed } = process.memoryUsage();
  return { resident: rss, heapTotal, heapUsed };
}

module.exports = { underSanitizer, sanitizerFactor, scaled, settleEach, runChild, descriptorCount, collect, memoryAfterGc };

// The source of a child that measures one function under repetition. `setup`
// is script text that defines `batch(start, size)`: it makes calls number
// start to start + size - 1 and answers nothing, or a promise that settles
// once they all have (promise-returning functions are called a batch at a
// time, all of it in flight together). The child runs `warmUp` calls, takes
// the descriptor count and the resident set, runs `count` more, takes both
// again and prints them as its last line.
function steadySource(setup, { count, warmUp = Math.ceil(count / 2), size = 1000 }) {
  return `
    const { descriptorCount, memoryAfterGc } = require(${JSON.stringify(__filename)});
    ${setup}
    async function run(from, total) {
      for (let done = 0; done < total; done += ${size}) {
        await batch(from + done, Math.min(${size}, total - done));
        // A turn of the loop between batches: deferred finalizers and
        // released channels are let go of there.
        await new Promise((resolve) => setImmediate(resolve));
      }
    }
    (async () => {
      await run(0, ${warmUp});
      const before = { descriptors: descriptorCount(), ...await memoryAfterGc() };
      const started = Date.now();
      await run(${warmUp}, ${count});
      const milliseconds = Date.now() - started;
      const after = { descriptors: descriptorCount(), ...await memoryAfterGc() };
      console.log(JSON.stringify({ before, after, milliseconds }));
    })().catch((error) => { console.log(JSON.stringify({ error: String(error && error.stack || error) })); });
  `;
}

module.exports.steadySource = steadySource;

// How much memory may grow across the measured calls, after a full
// collection at both ends. Memory outside V8's heap (the resident set less
// the heap V8 has reserved) is what native code holds: the warm-up (half as
// many calls again, by default) sets the allocator's high-water mark, yet
// glibc's allocator keeps freed memory in its arenas (one per thread-pool
// thread), so two readings differ by a MiB or two with nothing leaking; 4
// MiB over 100,000 calls still catches any native leak of more than about
// 40 bytes a call. V8 grows or shrinks its reserved heap by its own rules
// at any moment, so the heap counts by what is live in it: objects kept
// alive by a forgotten reference show there, and after a full collection
// that figure moves by well under a MiB; 2 MiB catches more than about 20
// bytes a call.
const nativeMargin = 4 << 20;
const heapMargin = 2 << 20;

const mebibytes = (bytes) => (bytes / 1048576).toFixed(1);

// Runs one steady-state child and checks it: the same descriptors open
// before and after, and native memory and V8's live heap grown by less than
// their margins. The sanitizer runtime's allocator holds freed memory in
// quarantine by design, so there the resident set says nothing and only the
// descriptors and the live heap are compared; the leak checker watches
// native memory instead.
async function assertSteady(setup, options) {
  const { status, stderr, json } = await runChild(steadySource(setup, options), options);
  assert.equal(status, 0, stderr);
  assert.ok(json && !json.error, json?.error ?? stderr);
  const { before, after } = json;
  assert.equal(after.descriptors, before.descriptors, 'open descriptors');
  const heap = after.heapUsed - before.heapUsed;
  assert.ok(heap < heapMargin, `the live heap grew by ${mebibytes(heap)} MiB`);
  if (!underSanitizer) {
    const native = (after.resident - after.heapTotal) - (before.resident - before.heapTotal);
    assert.ok(native < nativeMargin, `native memory grew by ${mebibytes(native)} MiB`);
  }
  const figure = (m) => `${m.descriptors} descriptors, ${mebibytes(m.resident)} MiB resident of which ${mebibytes(m.heapTotal)} MiB V8 heap (${mebibytes(m.heapUsed)} MiB live)`;
  return { ...json, summary: `${json.milliseconds} ms; before: ${figure(before)}; after: ${figure(after)}` };
}

module.exports.nativeMargin = nativeMargin;
module.exports.heapMargin = heapMargin;
module.exports.assertSteady = assertSteady;
