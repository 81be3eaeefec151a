'use strict';
// Shared by the JavaScript tests: run a script in a fresh Node process, so
// that each one registers the addon against the model state it sets up.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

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
  let json;
  const lines = result.stdout.trim().split('\n');
  try {
    json = JSON.parse(lines[lines.length - 1]);
  } catch {
    json = undefined;
  }
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, json };
}

module.exports = { root, runIsolated };
