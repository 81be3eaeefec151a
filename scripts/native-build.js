'use strict';
// One release build of the parts the package runs (the addon, the test kit
// and the desktop model they share), for the install step and for packing.
// No unit tests, benchmarks, fuzzers or launcher: those build only in the
// project's own checkout, with scripts/build.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const runtimeFiles = ['stageglass.node', 'stageglass_testkit.node', 'libstageglass_desktop.so'];
// The web engine's helper and its web-process extension: built where
// WebKitGTK is installed, and without them the player runs on the model.
const engineFiles = ['stageglass-engine', 'stageglass-web-extension/stageglass-web-extension.so'];

// The installing Node's own headers when it has them (libuv's header comes
// with them); else node-api-headers, a dependency of the package, wherever
// npm put it (hoisted into the application's node_modules or not).
function nodeApiHeaders() {
  const own = path.resolve(process.execPath, '..', '..', 'include', 'node');
  if (fs.existsSync(path.join(own, 'node_api.h')) && fs.existsSync(path.join(own, 'uv.h'))) return own;
  try {
    return path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })), 'include');
  } catch {
    return null;
  }
}

function run(command, args, log) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (result.error) {
    throw new Error(`${command} could not be started (${result.error.code}): install cmake and a C++20 compiler`);
  }
  fs.appendFileSync(log, `$ ${command} ${args.join(' ')}\n${result.stdout}${result.stderr}\n`);
  if (result.status !== 0) {
    const tail = `${result.stdout}${result.stderr}`.trim().split('\n').slice(-15).join('\n');
    throw new Error(`${command} ${args[0]} failed (status ${result.status}); the whole log is ${log}\n${tail}`);
  }
}

// Builds into a scratch folder and copies only the runtime files into
// `destination`, so an installed package holds no build tree.
function buildRuntime(destination, { strip = false } = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-build-'));
  const log = path.join(os.tmpdir(), `stageglass-build-${process.pid}.log`);
  fs.writeFileSync(log, '');
  try {
    const headers = nodeApiHeaders();
    run('cmake', ['-S', root, '-B', scratch, '-DCMAKE_BUILD_TYPE=Release',
      '-DSTAGEGLASS_TESTS=OFF', '-DSTAGEGLASS_BENCH=OFF', '-DSTAGEGLASS_LAUNCHER=OFF',
      ...(headers ? [`-DNODE_API_INCLUDE_DIR=${headers}`] : [])], log);
    run('cmake', ['--build', scratch, '--parallel', String(os.availableParallelism?.() ?? os.cpus().length),
      '--target', 'stageglass', 'stageglass_testkit'], log);
    copyRuntime(scratch, destination, { strip });
    fs.rmSync(log, { force: true });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

function copyRuntime(from, destination, { strip = false } = {}) {
  fs.mkdirSync(destination, { recursive: true });
  const present = engineFiles.filter((file) => fs.existsSync(path.join(from, file)));
  for (const file of [...runtimeFiles, ...present]) {
    const target = path.join(destination, file);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(path.join(from, file), target);
    if (strip) {
      const result = spawnSync('strip', ['--strip-unneeded', target], { encoding: 'utf8' });
      if (result.status !== 0) throw new Error(`strip ${target} failed: ${result.stderr || result.error}`);
    }
  }
}

module.exports = { buildRuntime, copyRuntime, runtimeFiles, engineFiles, root };
