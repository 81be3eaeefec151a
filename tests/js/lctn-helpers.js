'use strict';
// Shared by the tests of lctn and its host: the bundles the build lays out,
// the embedded runtime's version as its headers give it, and a run of a
// launcher that gathers what it printed.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const build = require('../../build-folder');
const launcherFolder = path.join(build, 'launcher');
// The sample application's bundle, and one holding the tests' application.
const shippedLctn = path.join(launcherFolder, 'bin', 'lctn');
const testAppLctn = path.join(launcherFolder, 'testing-app', 'bin', 'lctn');

// The folder the build took libnode from, as the build recorded it.
function libnodeFolder() {
  const cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  const line = cache.split('\n').find((entry) => entry.startsWith('STAGEGLASS_LIBNODE_DIR:'));
  if (!line) throw new Error(`${build}/CMakeCache.txt names no STAGEGLASS_LIBNODE_DIR`);
  return line.slice(line.indexOf('=') + 1);
}

// "major.minor.patch" of the runtime the host embeds.
function embeddedNodeVersion() {
  const header = fs.readFileSync(path.join(libnodeFolder(), 'usr', 'include', 'node', 'node_version.h'), 'utf8');
  const part = (name) => header.match(new RegExp(`^#define NODE_${name}_VERSION (\\d+)$`, 'm'))[1];
  return `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
}

const embeddedNode = embeddedNodeVersion();

// Runs `program` with `args`; `close` lists standard descriptors closed
// before it starts. Returns { status, signal, stdout, stderr }.
function run(program, args = [], { env = {}, close = [], input } = {}) {
  const options = { env: { ...process.env, ...env }, encoding: 'utf8', input, timeout: 120_000 };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete options.env[name];
  const result =
    close.length > 0
      ? spawnSync('/bin/sh', ['-c', `exec "$0" "$@" ${close.map((fd) => `${fd}>&-`).join(' ')}`, program, ...args], options)
      : spawnSync(program, args, options);
  if (result.error) throw result.error;
  const { status, signal, stdout, stderr } = result;
  return { status, signal, stdout, stderr };
}

module.exports = { build, launcherFolder, shippedLctn, testAppLctn, embeddedNode, run };
