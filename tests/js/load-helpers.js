'use strict';
// Shared by the load and teardown tests: counts scaled for the sanitizer run,
// promises watched until each has settled exactly once, child processes run
// without blocking the test process, and the descriptor and memory figures.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { root, underSanitizer, lastJson } = require('./helpers');

// Instrumented code is several times slower under the sanitizer run, so the
// load tests scale their counts down by `sanitizerFactor` (say so where they do).
const sanitizerFactor = 4;
function scaled(count) {
  return underSanitizer ? Math.max(1, Math.floor(count / sanitizerFactor)) : count;
}

// Waits for every promise and answers, in order, what each settled with:
// { status: 'fulfilled', value } or { status: 'rejected', reason }. A
// promise that has not settled within `timeout` fails the wait with the count
// of those still pending, instead of hanging the test. (A promise settles
// once by the language's rules; the native side settling one of its
// deferreds twice would use it after it was freed, which the process, and
// under the sanitizers the address checker, would not survive quietly.)
function settleEach(promises, { label, timeout = 60_000 } = {}) {
  const outcomes = new Array(promises.length);
  let pending = promises.length;
  return new Promise((resolve, reject) => {
    if (pending === 0) return resolve(outcomes);
    const timer = setTimeout(() => {
      reject(new Error(`${label}: ${pending} of ${promises.length} promises never settled`));
    }, timeout);
    promises.forEach((promise, index) => {
      const settled = (outcome) => {
        outcomes[index] = outcome;
        if (--pending > 0) return;
        clearTimeout(timer);
        resolve(outcomes);
      };
      promise.then((value) => settled({ status: 'fulfilled', value }), (reason) => settled({ status: 'rejected', reason }));
    });
  });
}

// A folder lookup reads the UUID of every mounted volume through a
// descriptor on its root, and a volume whose root is open cannot be
// unmounted. Thousands of lookups would make the unmounting of other test
// files' images fail now and then, so as root a child runs in a mount
// namespace of its own and opens only its private copies of the mounts.
// A copy would keep another file's image mounted (and its last writes off
// the image) after that file unmounts it, so the child first lets go of the
// copies of every image but this process's own.
const unshare = '/usr/bin/unshare';
const privateMounts = process.getuid?.() === 0 && fs.existsSync(unshare);
const volumeImages = require.resolve('../../fixtures/volume-images');
const { ownFolders } = require('../../fixtures/volume-images');

// Runs `source` as a CommonJS script in a new Node process (with --expose-gc)
// and answers { status, signal, stdout, stderr, json } once it has ended; json
// is the last line of stdout parsed, when it parses. Asynchronous, so that a
// file can run several children at once.
function runChild(source, { args = [], env = process.env, timeout = 90_000 } = {}) {
  let script = source;
  if (privateMounts) {
    script = `require(${JSON.stringify(volumeImages)}).releaseForeignImages(${JSON.stringify([...ownFolders])});\n${source}`;
  }
  const node = [process.execPath, '--expose-gc', ...args, '-e', script];
  const [command, ...rest] = privateMounts ? [unshare, '--mount', '--propagation', 'private', '--', ...node] : node;
  return new Promise((resolve, reject) => {
    const child = spawn(command, rest, { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr, json: lastJson(stdout) });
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

// The resident set and V8's heap after a full collection: the part of the
// heap that is resident, and what is live in it.
async function memoryAfterGc() {
  await collect();
  const { total_physical_size: heapResident, used_heap_size: heapUsed } = require('node:v8').getHeapStatistics();
  return { resident: process.memoryUsage().rss, heapResident, heapUsed };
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
// collection at both ends. Native memory is the resident set less the
// resident part of V8's heap (V8 reserves and releases heap pages by its own
// rules at any moment). The warm-up (half as many calls again, by default)
// sets the allocator's high-water mark, and the children run with one
// allocator arena (MALLOC_ARENA_MAX=1), so that memory freed into the
// arenas of the thread-pool threads is not counted as growth; even so two
// readings differ by a MiB or two with nothing leaking. 4 MiB over 100,000
// calls still catches any native leak of more than about 40 bytes a call.
// Objects that a forgotten reference keeps alive show in V8's live heap,
// which after a full collection moves by well under a MiB: 2 MiB catches
// more than about 20 bytes a call.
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
  const { native: allowed = nativeMargin } = options;
  const env = { ...(options.env ?? process.env), MALLOC_ARENA_MAX: '1' };
  const { status, stderr, json } = await runChild(steadySource(setup, options), { ...options, env });
  assert.equal(status, 0, stderr);
  assert.ok(json && !json.error, json?.error ?? stderr);
  const { before, after } = json;
  assert.equal(after.descriptors, before.descriptors, 'open descriptors');
  const heap = after.heapUsed - before.heapUsed;
  assert.ok(heap < heapMargin, `the live heap grew by ${mebibytes(heap)} MiB`);
  if (!underSanitizer) {
    const native = (after.resident - after.heapResident) - (before.resident - before.heapResident);
    assert.ok(native < allowed, `native memory grew by ${mebibytes(native)} MiB`);
  }
  const figure = (m) => `${m.descriptors} descriptors, ${mebibytes(m.resident)} MiB resident of which ${mebibytes(m.heapResident)} MiB V8 heap (${mebibytes(m.heapUsed)} MiB live)`;
  return { ...json, summary: `${json.milliseconds} ms; before: ${figure(before)}; after: ${figure(after)}` };
}

module.exports.nativeMargin = nativeMargin;
module.exports.heapMargin = heapMargin;
module.exports.assertSteady = assertSteady;
