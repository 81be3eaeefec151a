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
const buildPackages = require('./build-packages.json');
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

// The Debian packages that hold what a failed build's output says it could
// not find: a pkg-config module, a CMake package, a program or a header.
function missingPackages(output) {
  const wanted = [];
  const want = (kind, name) => wanted.push({ kind, name });
  for (const [, name] of output.matchAll(/Package '([^']+)', required by '[^']*', not found/g)) want('pkgconfig', name);
  for (const [, name] of output.matchAll(/No package '([^']+)' found/g)) want('pkgconfig', name);
  for (const [, name] of output.matchAll(/package configuration file provided by "([^"]+)"/g)) want('cmake', name);
  if (/Could NOT find PkgConfig/.test(output)) want('programs', 'pkg-config');
  if (/No CMAKE_CXX_COMPILER could be found|CMAKE_CXX_COMPILER not set/.test(output)) want('programs', 'c++');
  if (/CMAKE_MAKE_PROGRAM is not set|Unix Makefiles.*does not support/.test(output)) want('programs', 'make');
  if (/uv\.h not found/.test(output)) want('headers', 'uv.h');
  const packages = [];
  for (const { kind, name } of wanted) {
    const found = [...buildPackages.addon, ...buildPackages.engine, ...buildPackages.withoutNodeHeaders]
      .find((entry) => entry.provides[kind]?.includes(name));
    if (found && !packages.some((known) => known.debian === found.debian)) packages.push({ debian: found.debian, for: name });
  }
  return packages;
}

function run(command, args, log, scratch) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (result.error) {
    const owner = buildPackages.addon.find((entry) => entry.provides.programs?.includes(command));
    throw new Error(`${command} could not be started (${result.error.code}): install ${owner ? `the Debian package ${owner.debian}` : command} ` +
      `(on Debian: sudo apt-get install ${owner?.debian ?? command})`);
  }
  const output = `${result.stdout}${result.stderr}`;
  fs.appendFileSync(log, `$ ${command} ${args.join(' ')}\n${output}\n`);
  if (result.status !== 0) {
    // CMake's own logs live in the scratch folder, which goes once this
    // throws: their text joins the log, and the tail points there instead.
    for (const name of ['CMakeOutput.log', 'CMakeError.log', 'CMakeConfigureLog.yaml']) {
      const file = path.join(scratch, 'CMakeFiles', name);
      if (fs.existsSync(file)) fs.appendFileSync(log, `=== CMakeFiles/${name}\n${fs.readFileSync(file, 'utf8')}\n`);
    }
    const tail = output.trim().split('\n').slice(-15).join('\n')
      .replace(/See also "[^"]*CMakeFiles[\\/]([^"]+)"\.?/g, (line, name) => `(CMake's ${name} is copied into ${log}.)`)
      .replaceAll(scratch, '<build folder>');
    const packages = missingPackages(output);
    const advice = packages.length > 0
      ? `\nThe build needs ${packages.map((found) => `${found.debian} (for ${found.for})`).join(', ')}: ` +
        `on Debian, sudo apt-get install ${packages.map((found) => found.debian).join(' ')}`
      : '';
    throw new Error(`${command} ${args[0]} failed (status ${result.status}); the whole log is ${log}\n${tail}${advice}`);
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
      ...(headers ? [`-DNODE_API_INCLUDE_DIR=${headers}`] : [])], log, scratch);
    run('cmake', ['--build', scratch, '--parallel', String(os.availableParallelism?.() ?? os.cpus().length),
      '--target', 'stageglass', 'stageglass_testkit'], log, scratch);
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

module.exports = { buildRuntime, copyRuntime, missingPackages, runtimeFiles, engineFiles, root };
