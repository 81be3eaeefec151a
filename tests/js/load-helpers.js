'use strict';
// Shared by the load and teardown tests: counts scaled for the sanitizer run,
// promises watched until each has settled exactly once, child processes run
// without blocking the test process, and the descriptor and memory figures.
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

// The resident set after a full collection.
async function residentAfterGc() {
  await collect();
  return process.memoryUsage().rss;
}

module.exports = { underSanitizer, sanitizerFactor, scaled, settleEach, runChild, descriptorCount, collect, residentAfterGc };
