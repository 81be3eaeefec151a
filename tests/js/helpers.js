'use strict';
// Shared by the JavaScript tests: run a script in a fresh Node process, so
// that each one registers the addon against the model state it sets up, and
// read back what it printed and what a call threw.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

// The sanitizer run preloads libasan into every Node process of the suite.
const underSanitizer = /libasan/.test(process.env.LD_PRELOAD ?? '');

// Runs `source` as a CommonJS script in a new process with the package
// resolvable by name. Returns { status, stdout, stderr, json } where json is
// the last line of stdout parsed, when it parses.
function runIsolated(source, { args = [], env = {}, timeout = 60_000 } = {}) {
  const result = spawnSync(process.execPath, [...args, '-e', source], {
    cwd: root,
    env: { ...process.env, ...env },
    encoding: 'utf8',
    timeout,
  });
  const { status, signal, stdout, stderr } = result;
  return { status, signal, stdout, stderr, json: lastJson(stdout) };
}

// The last line of a child's output parsed as JSON, or undefined.
function lastJson(stdout) {
  const lines = stdout.trim().split('\n');
  try {
    return JSON.parse(lines[lines.length - 1]);
  } catch {
    return undefined;
  }
}

// What `fn` threw, as { name, message, code }, or null when it returned.
function refusal(fn) {
  try {
    fn();
  } catch (error) {
    return { name: error.constructor.name, message: error.message, code: error.code };
  }
  return null;
}

module.exports = { root, underSanitizer, runIsolated, lastJson, refusal };
