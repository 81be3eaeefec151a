'use strict';
// Shared by the load and teardown tests: counts and waits sized by this
// machine's pace, measured in the same run; promises watched until each has
// settled exactly once; child processes run without blocking the test
// process and stopped, with a report, when they stall; the descriptor and
// memory figures.
//
// No wait here has a fixed length. A piece of work is taken for hung when
// no progress has come for `patience` times the longest of: what its first
// step was measured to take (never less than starting a Node process that
// loads the addon, measured in the same run: the pace of this machine now,
// pauses of the collector and of a busy scheduler included), what the work
// announced for its steps, and the longest pause between two of its steps
// so far. A slow or busy machine makes every step slower, and so every wait
// longer; a call that never answers stops all progress and is caught.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { performance } = require('node:perf_hooks');
const { root, underSanitizer, lastJson } = require('./helpers');

const cores = os.availableParallelism?.() ?? os.cpus().length;
const patience = 50;

const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// Watches work that reports progress through `progress()`; calls
// `onStall(description)` once when none has come for too long (see above).
// `first` is the measured time the first step is expected to take.
class StallWatch {
  constructor(first, onStall) {
    this.first = Math.max(first, 1);
    this.onStall = onStall;
    this.longest = 0;
    this.last = performance.now();
    this.steps = 0;
    this.arm();
  }

  window() {
    return patience * Math.max(this.first, this.longest, this.expected ?? 0);
  }

  // The work says how long its next steps will take, at the pace it has
  // measured itself.
  expect(ms) {
    this.expected = ms;
  }

  // Progress only moves the clock; the timer checks when it fires and waits
  // again for whatever is left, so a step costs no timer of its own.
  progress() {
    const now = performance.now();
    this.longest = Math.max(this.longest, now - this.last);
    this.last = now;
    this.steps++;
  }

  arm() {
    const left = this.window() - (performance.now() - this.last);
    this.timer = setTimeout(() => this.check(), Math.max(left, 1));
  }

  check() {
    const silent = performance.now() - this.last;
    if (silent < this.window()) return this.arm();
    const announced = this.expected === undefined ? '' : `, ${seconds(this.expected)} announced for a step`;
    this.onStall(`nothing happened for ${seconds(silent)} after ${this.steps} steps; the limit was ${patience} times ` +
      `the longest of ${seconds(this.first)} measured for the first step${announced} and ${seconds(this.longest)} between two steps`);
  }

  stop() {
    clearTimeout(this.timer);
  }
}

// Starts `size` calls, by default a few per core, and waits for all of
// them: { batchMs, perCallMs, firstMs }, the pace the calls go at here and
// now, and the first wait for settleEach (the batch, or starting a process
// when that takes longer).
async function calibrate(start, size = 4 * cores) {
  const started = performance.now();
  await Promise.allSettled(Array.from({ length: size }, (_, i) => start(i)));
  const batchMs = performance.now() - started;
  return { batchMs, perCallMs: batchMs / size, firstMs: Math.max(batchMs, await childStartMs(process.env)) };
}

// How many calls to have in flight at once, for calls measured at
// `perCallMs`: as many as take `budgetMs` at that pace, at least a hundred
// per core (far more than can run at once) and at most `ideal`.
function inFlightCount(perCallMs, { ideal = 10_000, budgetMs = 10_000 } = {}) {
  const least = Math.min(ideal, Math.max(1000, 100 * cores));
  return Math.max(least, Math.min(ideal, Math.round(budgetMs / perCallMs)));
}

// Waits for every promise and answers, in order, what each settled with:
// { status: 'fulfilled', value } or { status: 'rejected', reason }. When
// none settles for too long (see StallWatch; `first` is the measured time of
// a first settlement, calibrate's firstMs), the wait fails with the count of
// those still pending instead of hanging the test. `report(settled)` is
// called every twentieth of the way, for a child to show its parent that it
// is moving. (A promise settles once by the language's rules; the native
// side settling one of its deferreds twice would use it after it was freed,
// which the process, and under the sanitizers the address checker, would
// not survive quietly.)
function settleEach(promises, { label, first, report = () => {} }) {
  assert.ok(first > 0, 'settleEach needs a measured first wait');
  const outcomes = new Array(promises.length);
  let pending = promises.length;
  const every = Math.max(1, Math.ceil(promises.length / 20));
  return new Promise((resolve, reject) => {
    if (pending === 0) return resolve(outcomes);
    const watch = new StallWatch(first, (why) => {
      reject(new Error(`${label}: ${pending} of ${promises.length} promises never settled: ${why}`));
    });
    promises.forEach((promise, index) => {
      const settled = (outcome) => {
        outcomes[index] = outcome;
        watch.progress();
        if ((promises.length - --pending) % every === 0) report(promises.length - pending);
        if (pending > 0) return;
        watch.stop();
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

function spawnNode(source, args, env) {
  let script = source;
  if (privateMounts) {
    script = `require(${JSON.stringify(volumeImages)}).releaseForeignImages(${JSON.stringify([...ownFolders])});\n${source}`;
  }
  const node = [process.execPath, '--expose-gc', ...args, '-e', script];
  const [command, ...rest] = privateMounts ? [unshare, '--mount', '--propagation', 'private', '--', ...node] : node;
  return spawn(command, rest, { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
}

// What starting a child that loads the addon and the test kit takes here and
// now, measured once for each preloaded runtime (a sanitized child starts
// several times slower).
const startCosts = new Map();
function childStartMs(env) {
  const key = env.LD_PRELOAD ?? '';
  if (!startCosts.has(key)) {
    startCosts.set(key, new Promise((resolve, reject) => {
      const started = performance.now();
      const child = spawnNode("require('stageglass'); require('stageglass/testkit');", [], env);
      let stderr = '';
      child.stdout.resume();
      child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
      child.on('error', reject);
      child.on('close', (status, signal) => {
        if (status === 0) resolve(performance.now() - started);
        else reject(new Error(`a child that only loads the addon ended with ${signal ?? `status ${status}`}: ${stderr}`));
      });
    }));
  }
  return startCosts.get(key);
}

// Runs `source` as a CommonJS script in a new Node process (with --expose-gc)
// and answers { status, signal, stdout, stderr, json, milliseconds, stalled }
// once it has ended; json is the last line of stdout parsed, when it parses.
// Every chunk of output counts as progress; a child that writes nothing for
// too long (see StallWatch) is killed and `stalled` says why. Its first
// step is starting (measured by childStartMs) plus `quietMs`, what the caller
// measured for the work before the child's first output; a line of JSON with
// `expectMs` is the child announcing how long its next steps will take.
// Asynchronous, so that a file can run several children at once.
async function runChild(source, { args = [], env = process.env, quietMs = 0 } = {}) {
  const first = (await childStartMs(env)) + quietMs;
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawnNode(source, args, env);
    let stdout = '';
    let stderr = '';
    let stalled = null;
    const watch = new StallWatch(first, (why) => {
      stalled = why;
      child.kill('SIGKILL');
    });
    let line = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      stdout += text;
      watch.progress();
      const lines = (line + text).split('\n');
      line = lines.pop();
      for (const whole of lines) {
        if (!whole.includes('"expectMs"')) continue;
        try {
          watch.expect(JSON.parse(whole).expectMs);
        } catch {}
      }
    });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; watch.progress(); });
    child.on('error', (error) => { watch.stop(); reject(error); });
    child.on('close', (status, signal) => {
      watch.stop();
      resolve({ status, signal, stdout, stderr, json: lastJson(stdout), milliseconds: performance.now() - started, stalled });
    });
  });
}

// How a child ended, for a failure message: killed for a stall, by a
// signal, or with a status; how long it ran; the end of its standard error.
function describeEnd({ status, signal, stderr, milliseconds, stalled }) {
  let how;
  if (stalled) how = `was killed after ${seconds(milliseconds)} because ${stalled}`;
  else if (signal) how = `was killed by ${signal} after ${seconds(milliseconds)}`;
  else how = `exited with status ${status} after ${seconds(milliseconds)}`;
  const tail = stderr.length > 4000 ? `...${stderr.slice(-4000)}` : stderr;
  return `the child ${how}; ${tail ? `its standard error:\n${tail}` : 'it wrote nothing to its standard error'}`;
}

// Fails unless the child ended by itself with status 0.
function assertEndedWell(result, what) {
  if (result.status !== 0 || result.signal !== null) assert.fail(`${what}: ${describeEnd(result)}`);
}

// At most one child per core measures at a time, so that children started
// together do not all crowd the same cores.
const slots = { free: cores, waiting: [] };
async function inSlot(work) {
  if (slots.free > 0) slots.free--;
  else await new Promise((resolve) => slots.waiting.push(resolve));
  try {
    return await work();
  } finally {
    const next = slots.waiting.shift();
    if (next) next();
    else slots.free++;
  }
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

// After a full collection: the resident set, the part of V8's heap that is
// resident and what is live in it, and the bytes the allocator has handed
// out and not had back (read through the test kit).
async function memoryAfterGc() {
  await collect();
  const { total_physical_size: heapResident, used_heap_size: heapUsed } = require('node:v8').getHeapStatistics();
  const inUse = require('stageglass/testkit').nativeMemoryInUse();
  return { resident: process.memoryUsage().rss, heapResident, heapUsed, inUse };
}

module.exports = {
  cores, underSanitizer, calibrate, inFlightCount, settleEach, runChild, describeEnd, assertEndedWell,
  descriptorCount, collect, memoryAfterGc,
};

// How much memory may grow across the measured calls, after a full
// collection at both ends. Native memory is what the allocator has handed
// out and not had back: the resident set moves by megabytes with nothing
// leaking, as the allocator keeps freed pages or fills them in another
// order, while the bytes in use move by tens of kilobytes once caches have
// filled. The warm-up fills them, and the children run with one allocator
// arena (MALLOC_ARENA_MAX=1) and optimize their functions on the main
// thread (--no-concurrent-recompilation): an optimization left running on a
// helper thread holds a MiB or so of the allocator's memory for its graphs
// until it finishes, so a figure taken while one runs, as happens on a busy
// machine, would count it. Objects that a forgotten reference keeps
// alive show in V8's live heap, which after a full collection moves by well
// under a MiB.
const nativeMargin = 1 << 20;
const heapMargin = 2 << 20;

// The leak a steady-state run must still see: as many calls are measured
// as it takes for this many bytes a call, kept, to exceed the margins (64
// bytes over 1 MiB of native memory, 128 over 2 MiB of live heap: 16,384
// calls). Under the sanitizers the allocator is the sanitizer's, which
// holds freed memory back by design, so only the live heap is compared, at
// 400 bytes a call; the leak checker watches native memory there.
const resolution = { native: 64, heap: underSanitizer ? 400 : 128 };

// The count measured is what the measured pace fits into `steadyBudgetMs`,
// between that least count and the case's ideal.
const steadyBudgetMs = 20_000;

const mebibytes = (bytes) => (bytes / 1048576).toFixed(1);

// The source of a child that measures one function under repetition. `setup`
// is script text that defines `batch(start, size)`: it makes calls number
// start to start + size - 1 and answers nothing, or a promise that settles
// once they all have (promise-returning functions are called a batch at a
// time, all of it in flight together). The child prints a line after each
// batch; runs `warmUp` calls and takes from them the pace of a call; picks
// how many to measure from it (`least` to `ideal`); takes the descriptor
// count and the resident set, runs that many more, takes both again and
// prints them as its last line. `settled`, when given, names a function the
// setup defines that answers, once the warm-up is over, null when what the
// calls fill (a cache, a bounded hold) is full, or else what is not, which
// fails the run: measuring before that would count the filling as growth.
function steadySource(setup, { ideal, least, warmUp, size, settled }) {
  // The measuring part is a function of its own, so that its names do not
  // meet the setup's.
  const settledCheck = settled ? `
        const unsettled = ${settled}();
        if (unsettled) throw new Error('after ${warmUp} calls to warm up, ' + unsettled);` : '';
  return `
    ${setup}
    ;(() => {
      const { descriptorCount, memoryAfterGc } = require(${JSON.stringify(__filename)});
      const { performance } = require('node:perf_hooks');
      const say = (record) => console.log(JSON.stringify(record));
      // The loop running dry before the figures are printed means calls were
      // dropped without an answer: nothing else keeps this process alive.
      let calls = 0;
      let printed = false;
      process.on('exit', () => {
        if (!printed) say({ error: 'the process ran out of work with calls unanswered, after about ' + calls + ' calls' });
      });
      async function run(from, total) {
        for (let done = 0; done < total; done += ${size}) {
          calls = from + done;
          await batch(from + done, Math.min(${size}, total - done));
          // A turn of the loop between batches: deferred finalizers and
          // released channels are let go of there.
          await new Promise((resolve) => setImmediate(resolve));
          say({ done: from + done });
        }
      }
      (async () => {
        // A few calls first, for the pace of a batch.
        const first = Math.min(${4 * cores}, ${warmUp});
        const warmed = performance.now();
        await batch(0, first);
        say({ expectMs: ((performance.now() - warmed) / first) * ${size} });
        await run(first, ${warmUp} - first);
        const perCallMs = (performance.now() - warmed) / ${warmUp};
        say({ expectMs: perCallMs * ${size} });${settledCheck}
        const count = Math.max(${least}, Math.min(${ideal}, Math.round(${steadyBudgetMs} / perCallMs)));
        const before = { descriptors: descriptorCount(), ...await memoryAfterGc() };
        const started = performance.now();
        await run(${warmUp}, count);
        const milliseconds = Math.round(performance.now() - started);
        const after = { descriptors: descriptorCount(), ...await memoryAfterGc() };
        printed = true;
        say({ before, after, milliseconds, count, perCallMs });
      })().catch((error) => { printed = true; say({ error: String(error && error.stack || error) }); });
    })();
  `;
}

// Runs one steady-state child and checks it: the same descriptors open
// before and after, and native memory and V8's live heap grown by less than
// their margins (under the sanitizers only the descriptors and the live
// heap, see above). Options: `ideal` (100,000) calls to measure at
// most; `warmUp` (half the least count) calls before; `settled` (see
// steadySource); `native`, the margin of native memory; `size` (1000), the
// calls of one batch; `env`.
async function assertSteady(setup, options = {}) {
  const { ideal = 100_000, native: allowed = nativeMargin, size = 1000 } = options;
  const least = Math.min(ideal, Math.ceil(Math.max(underSanitizer ? 0 : allowed / resolution.native, heapMargin / resolution.heap)));
  const warmUp = options.warmUp ?? Math.ceil(least / 2);
  const env = { ...(options.env ?? process.env), MALLOC_ARENA_MAX: '1' };
  const source = steadySource(setup, { ideal, least, warmUp, size, settled: options.settled });
  const result = await inSlot(() => runChild(source, { args: ['--no-concurrent-recompilation'], env }));
  assertEndedWell(result, 'the steady-state child');
  const { json } = result;
  assert.ok(json && !json.error && json.before, json?.error ?? `the child's last line is not its figures: ${result.stdout.slice(-500)}`);
  const { before, after, count } = json;
  assert.equal(after.descriptors, before.descriptors, `open descriptors over ${count} calls`);
  const heap = after.heapUsed - before.heapUsed;
  assert.ok(heap < heapMargin, `the live heap grew by ${mebibytes(heap)} MiB over ${count} calls`);
  if (!underSanitizer) {
    const grown = after.inUse - before.inUse;
    assert.ok(grown < allowed, `native memory in use grew by ${mebibytes(grown)} MiB over ${count} calls`);
  }
  const figure = (m) => `${m.descriptors} descriptors, ${mebibytes(m.inUse)} MiB native in use, ${mebibytes(m.heapUsed)} MiB live V8 heap, ${mebibytes(m.resident)} MiB resident`;
  const sees = underSanitizer ? '' : `, native ${Math.ceil(allowed / count)}`;
  const kibibytes = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
  const grewBy = (b, a) => `heap ${kibibytes(a.heapUsed - b.heapUsed)}, native ${kibibytes(a.inUse - b.inUse)}`;
  return {
    ...json,
    summary: `${count} calls after ${warmUp} to warm up, ${json.milliseconds} ms (${json.perCallMs.toFixed(3)} ms a call warming up); ` +
      `sees a leak of more than: heap ${Math.ceil(heapMargin / count)}${sees} bytes a call; grew by: ${grewBy(before, after)}; ` +
      `before: ${figure(before)}; after: ${figure(after)}`,
  };
}

module.exports.nativeMargin = nativeMargin;
module.exports.heapMargin = heapMargin;
module.exports.assertSteady = assertSteady;
