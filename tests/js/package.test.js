'use strict';
// The package as an application gets it: what npm packs, that the packed
// tarball works right after `npm install` (with the prebuilt binary, and
// built from source when none loads), from a git URL and a folder too, and
// what the shipped binaries link against.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, underSanitizer, toolEnvironment } = require('./helpers');

const build = require('../../build-folder');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
const skip = underSanitizer && 'npm and its children would run under the preloaded sanitizer runtime; the plain run covers the package';

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options });
  assert.equal(result.error, undefined, `${command} ${args.join(' ')}: ${result.error}`);
  assert.equal(result.status, 0, `${command} ${args.join(' ')} failed (${result.status ?? result.signal}):\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

function scratch(t, name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `stageglass-${name}-`));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// An application of its own, away from this checkout.
function newApplication(t) {
  const app = scratch(t, 'app');
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  return app;
}

// Every npm command here starts from a cache of this file's own, new and
// empty, and reaches the registry for what it lacks, as a new user's npm
// does: what earlier commands left in the user's cache (a package document
// only an online install fetches, say) never decides whether these pass.
// Within the file the folder is shared, so each package is fetched once.
const npmCache = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-npm-cache-'));
process.on('exit', () => fs.rmSync(npmCache, { recursive: true, force: true }));
const npmEnv = {
  ...process.env, npm_config_cache: npmCache, npm_config_prefer_offline: 'true',
  npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false',
};
// The packed binaries come from the build these tests already have, instead
// of a build of their own.
const packEnv = { ...npmEnv, STAGEGLASS_PREBUILD_FROM: build };

function pack(t) {
  const into = scratch(t, 'pack');
  const out = run(npm, ['pack', '--json', '--loglevel=error', '--pack-destination', into], { cwd: root, env: packEnv });
  const [info] = JSON.parse(out);
  return { tarball: path.join(into, info.filename), info };
}

function install(app, spec) {
  run(npm, ['install', '--loglevel=error', spec], { cwd: app, env: npmEnv });
}

// What an application sees: the CommonJS exports, the ES modules' named
// exports (the addon's and the test kit's), and the test kit sharing one
// desktop with the addon.
const useSource = `
  const stageglass = require('stageglass');
  const testkit = require('stageglass/testkit');
  testkit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 }] }]);
  Promise.all([import('stageglass'), import('stageglass/testkit')]).then(([esm, kit]) => {
    const named = Object.keys(esm).filter((name) => name !== 'default').sort();
    const kitNamed = Object.keys(kit).filter((name) => name !== 'default').sort();
    console.log(JSON.stringify({
      cjs: Object.getOwnPropertyNames(stageglass).sort(),
      named,
      same: named.every((name) => esm[name] === stageglass[name]),
      kitCjs: Object.getOwnPropertyNames(testkit).sort(),
      kitNamed,
      kitSame: kitNamed.every((name) => kit[name] === testkit[name]),
      menuKeys: stageglass.menuKeys(),
      loadedFrom: require.resolve('stageglass'),
    }));
  });
`;

function use(app) {
  const out = run(process.execPath, ['-e', useSource], { cwd: app });
  return JSON.parse(out.trim().split('\n').pop());
}

function assertWorks(app) {
  const seen = use(app);
  assert.deepEqual(seen.named, seen.cjs, 'the ES module names every export');
  assert.ok(seen.same, 'the named exports are the CommonJS ones');
  assert.deepEqual(seen.kitNamed, seen.kitCjs, "the test kit's ES module names every call (import { webEngine } from 'stageglass/testkit')");
  assert.ok(seen.kitSame && seen.kitNamed.includes('webEngine'), "the test kit's named exports are the CommonJS ones");
  assert.ok(seen.cjs.includes('renameNoReplace') && seen.cjs.includes('supported'));
  assert.deepEqual(seen.menuKeys, [{ path: ['App', 'Quit'], key: 'q', modifiers: ['cmd'] }], 'the test kit and the addon share one desktop model');
  return seen;
}

function filesUnder(folder) {
  return fs.readdirSync(folder, { recursive: true }).filter((name) => fs.statSync(path.join(folder, name)).isFile()).sort();
}

test('npm packs the runtime, the types, the sources a build needs, README and license, and nothing of the checkout', { skip }, () => {
  const [info] = JSON.parse(run(npm, ['pack', '--dry-run', '--json', '--ignore-scripts', '--loglevel=error'], { cwd: root, env: npmEnv }));
  const files = info.files.map((file) => file.path);
  for (const needed of ['index.js', 'index.mjs', 'index.d.ts', 'index.d.mts', 'binary.js', 'testkit/index.js', 'testkit/index.mjs',
    'testkit/index.d.ts', 'testkit/index.d.mts',
    'CMakeLists.txt', 'addon/napi_helpers.h', 'addon/input.js', 'scripts/install.js', 'LICENSE', 'README.md', 'package.json']) {
    assert.ok(files.includes(needed), `${needed} is packed`);
  }
  // The README names docs/linux.md throughout, so it ships; nothing else of docs/.
  const strays = files.filter((file) => file !== 'docs/linux.md')
    .filter((file) => /^(tests|bench|fuzz|docs|examples|launcher|\.ci|\.github|node_modules|build[^/]*)\//.test(file) || /\.test\.[cm]?js$/.test(file));
  assert.deepEqual(strays, []);
  // What the README's parts for the addon's users name (the ones from
  // "Testing" on are about this checkout).
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const forUsers = readme.slice(0, readme.indexOf('\n## Testing'));
  assert.ok(forUsers.length < readme.length);
  for (const [named] of forUsers.matchAll(/docs\/[\w-]+\.md/g)) assert.ok(files.includes(named), `${named}, which the README names, is packed`);
  assert.match(readme, /examples\/electron\/` \(not part of the package\)/, 'the README says the Electron example is not in the package');
  // The sources are well under a megabyte; a checkout's worth would be
  // several times that. (Binaries a pack left in prebuilds/ do not count.)
  const sources = info.files.filter((file) => !file.path.startsWith('prebuilds/')).reduce((sum, file) => sum + file.size, 0);
  assert.ok(sources < 1.5 * 1024 * 1024, `the sources unpack to ${sources} bytes`);
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(manifest.license, 'SEE LICENSE IN LICENSE');
  assert.match(fs.readFileSync(path.join(root, 'LICENSE'), 'utf8'), /stageglass/);
});

test('the packed tarball works right after npm install, with its prebuilt binary and with one built on install', { skip, timeout: 30 * 60_000 }, async (t) => {
  const { tarball, info } = pack(t);
  const shipped = info.files.map((file) => file.path).filter((file) => file.startsWith('prebuilds/'));
  // The engine's helper and extension ship where they were built.
  const engine = fs.existsSync(path.join(build, 'stageglass-engine'))
    ? ['stageglass-engine', 'stageglass-web-extension/stageglass-web-extension.so'] : [];
  assert.deepEqual(shipped.sort(), ['libstageglass_desktop.so', ...engine, 'stageglass.node', 'stageglass_testkit.node'].map((name) => `prebuilds/linux-x64/${name}`));
  assert.ok(info.size < 4 * 1024 * 1024, `the tarball is ${info.size} bytes`);

  const app = newApplication(t);
  install(app, tarball);
  const installed = path.join(app, 'node_modules', 'stageglass');
  assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'the prebuilt binary is used as it is');
  assert.equal(assertWorks(app).loadedFrom, path.join(fs.realpathSync(app), 'node_modules', 'stageglass', 'index.js'));

  await t.test('without a prebuilt binary that loads, npm rebuild builds one from source and keeps only the runtime files', () => {
    fs.rmSync(path.join(installed, 'prebuilds'), { recursive: true });
    const missing = spawnSync(process.execPath, ['-e', "require('stageglass')"], { cwd: app, encoding: 'utf8' });
    assert.notEqual(missing.status, 0);
    assert.match(missing.stderr, /stageglass is not built .*npm rebuild stageglass/);
    run(npm, ['rebuild', 'stageglass', '--loglevel=error'], { cwd: app, env: npmEnv });
    // The engine's helper and extension are built where WebKitGTK's headers are, as here.
    assert.deepEqual(filesUnder(path.join(installed, 'build')), ['libstageglass_desktop.so', ...engine, 'stageglass.node', 'stageglass_testkit.node']);
    assertWorks(app);
  });
});

test('installing from a folder and from a git URL works without a further step', { skip, timeout: 30 * 60_000 }, async (t) => {
  await t.test('a folder', () => {
    const app = newApplication(t);
    install(app, root);
    assertWorks(app);
  });
  const git = spawnSync('git', ['-C', root, 'rev-parse', '--is-inside-work-tree'], { encoding: 'utf8' });
  await t.test('a git URL', { skip: git.stdout?.trim() !== 'true' && 'this checkout is not a git work tree' }, () => {
    const app = newApplication(t);
    // npm clones the committed tree, prepares it (which installs its
    // development packages) and installs what it packs.
    run(npm, ['install', '--loglevel=error', `git+file://${root}`], { cwd: app, env: packEnv });
    assertWorks(app);
  });
});

// Each shipped binary links only against Node-API, the C and C++ runtimes
// and the system libraries every desktop that runs Electron has, with symbol
// versions no newer than Ubuntu 22.04's (glibc 2.35, GCC 12's C++ runtime),
// and finds its own library through $ORIGIN alone. A versioned library of
// one distribution's release (ICU's libicui18n.so.72, say) would tie the
// binary to that release.
const desktopLibraries = [/^libc\.so\.6$/, /^libm\.so\.6$/, /^ld-linux-x86-64\.so\.2$/, /^libstdc\+\+\.so\.6$/, /^libgcc_s\.so\.1$/,
  /^lib(glib|gobject|gio)-2\.0\.so\.0$/, /^libgdk_pixbuf-2\.0\.so\.0$/, /^libxkb(common|registry)\.so\.0$/, /^libmount\.so\.1$/,
  /^libxcb\.so\.1$/, /^libz\.so\.1$/];
// What the engine's helper and extension add: the player's own needs, which
// the README tells the application's users to install.
const engineLibraries = [/^libwebkit2gtk-4\.1\.so\.0$/, /^libjavascriptcoregtk-4\.1\.so\.0$/, /^libgtk-3\.so\.0$/, /^libgdk-3\.so\.0$/,
  /^libcairo\.so\.2$/, /^libX11\.so\.6$/];
// The newest version of each versioned interface the binaries may ask for:
// Ubuntu 22.04's glibc 2.35, libstdc++ and libgcc of GCC 12, zlib 1.2.11,
// util-linux 2.37's libmount, libxkbcommon 1.4.
const newestVersions = { GLIBC: '2.35', GLIBCXX: '3.4.30', CXXABI: '1.3.13', GCC: '12.0.0', ZLIB: '1.2.11', MOUNT: '2.37', V: '1.4.0' };

function versionAbove(version, limit) {
  const a = version.split('.').map(Number);
  const b = limit.split('.').map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) > (b[i] ?? 0);
  }
  return false;
}

// The versions a binary asks of each library it needs (readelf's
// "Version needs" section), as { file, name, version }.
function versionNeeds(file) {
  const needs = [];
  let from = null;
  for (const line of run('readelf', ['-V', '-W', file]).split('\n')) {
    const fileLine = /^\s*0x[0-9a-f]+: Version: \d+\s+File: (\S+)/.exec(line);
    if (fileLine) from = fileLine[1];
    const nameLine = /^\s*0x[0-9a-f]+:\s+Name: (\S+?)_(\d[\d.]*)\s/.exec(line);
    if (nameLine && from) needs.push({ file: from, name: nameLine[1], version: nameLine[2] });
  }
  return needs;
}

test('version limits are read as numbers', () => {
  for (const [version, limit, above] of [['2.36', '2.35', true], ['2.35', '2.35', false], ['2.4', '2.35', false],
    ['3.4.31', '3.4.30', true], ['3.4', '3.4.30', false], ['1.3.14', '1.3.13', true], ['13', '12.0.0', true]]) {
    assert.equal(versionAbove(version, limit), above, `${version} above ${limit}`);
  }
});

test('the binaries need only libraries every Electron desktop has, no newer symbol versions than Ubuntu 22.04\'s, through $ORIGIN', { skip }, async (t) => {
  const engine = ['stageglass-engine', 'stageglass-web-extension/stageglass-web-extension.so'].filter((name) => fs.existsSync(path.join(build, name)));
  for (const name of ['stageglass.node', 'stageglass_testkit.node', 'libstageglass_desktop.so', ...engine]) {
    await t.test(name, () => {
      const file = path.join(build, name);
      const dynamic = run('readelf', ['-d', '-W', file]);
      const runpaths = [...dynamic.matchAll(/\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]/g)].map((m) => m[1]);
      const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.*)\]/g)].map((m) => m[1]);
      const allowed = engine.includes(name) ? [...desktopLibraries, ...engineLibraries] : [/^libstageglass_desktop\.so$/, ...desktopLibraries];
      assert.deepEqual(needed.filter((lib) => !allowed.some((pattern) => pattern.test(lib))), [], 'every needed library is one every desktop has');
      if (!engine.includes(name)) assert.deepEqual(runpaths, ['$ORIGIN']);

      const needs = versionNeeds(file);
      assert.ok(needs.some((need) => need.name === 'GLIBC'), 'the version needs were read');
      const unknown = needs.filter((need) => !(need.name in newestVersions));
      assert.deepEqual(unknown, [], 'every versioned interface asked for has a known limit');
      const tooNew = needs.filter((need) => versionAbove(need.version, newestVersions[need.name]))
        .map((need) => `${need.name}_${need.version} of ${need.file}`);
      assert.deepEqual(tooNew, [], `no symbol version past ${JSON.stringify(newestVersions)}`);

      // Where the loader finds each needed library, and what each defines.
      const paths = new Map();
      for (const line of run('ldd', [file]).split('\n')) {
        const found = /^\s*(\S+) => (\/\S+)/.exec(line) ?? /^\s*(\/\S+)/.exec(line);
        if (found) paths.set(path.basename(found[1]), found[2] ?? found[1]);
      }
      const defined = new Set();
      for (const lib of needed) {
        const where = paths.get(lib);
        assert.ok(where && fs.existsSync(where), `${lib} is found`);
        for (const line of run('nm', ['-D', '--defined-only', '--format=posix', where]).split('\n')) {
          const symbol = line.split(' ')[0];
          if (symbol) defined.add(symbol.replace(/@.*/, ''));
        }
      }
      const undefinedSymbols = run('nm', ['-D', '--undefined-only', '--format=posix', file]).split('\n')
        .map((line) => line.trim().split(/\s+/)).filter(([symbol, kind]) => symbol && kind === 'U').map(([symbol]) => symbol.replace(/@.*/, ''));
      // Node-API and libuv (the engine's channel is read on the host's loop)
      // come from the host.
      const fromHost = engine.includes(name) ? /^$/ : /^(napi|node_api|uv)_/;
      const strays = undefinedSymbols.filter((symbol) => !fromHost.test(symbol) && !defined.has(symbol));
      assert.deepEqual(strays, [], 'every other undefined symbol comes from a needed library');
      if (name === 'stageglass.node') assert.ok(undefinedSymbols.some((symbol) => symbol.startsWith('napi_')), 'Node-API comes from the host');
    });
  }
});

// An Electron application's main process as bundlers and packagers leave it.
// The bundlers and the archive writer are this project's own development
// packages, so they run without the network.
const bundledMain = `
  const testkit = require('stageglass/testkit');
  const stageglass = require('stageglass');
  testkit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 }] }]);
  console.log(JSON.stringify(stageglass.menuKeys()));
`;
const quitKey = [{ path: ['App', 'Quit'], key: 'q', modifiers: ['cmd'] }];

function runMain(file, env = {}) {
  return spawnSync(process.execPath, [file], { cwd: path.dirname(file), encoding: 'utf8', env: { ...process.env, ...env } });
}

function assertRuns(result, what) {
  assert.equal(result.status, 0, `${what}: ${result.stderr}`);
  assert.deepEqual(JSON.parse(result.stdout.trim().split('\n').pop()), quitKey, what);
}

function esbuild(app, out, extra) {
  run(path.join(root, 'node_modules', '.bin', 'esbuild'), [path.join(app, 'main.js'), '--bundle', '--platform=node',
    '--log-level=error', `--outfile=${out}`, ...extra], { cwd: app });
}

function webpack(app, out, externals) {
  const config = {
    mode: 'production', target: 'node', context: app, entry: path.join(app, 'main.js'),
    output: { path: path.dirname(out), filename: path.basename(out) }, externals, optimization: { minimize: false },
    // The stats would print the whole module graph; the errors say enough.
    stats: 'errors-only',
  };
  const script = `require(${JSON.stringify(path.join(root, 'node_modules', 'webpack'))})(${JSON.stringify(config)}, (error, stats) => {
    if (error || stats.hasErrors()) { console.error(error ?? stats.toString('errors-only')); process.exit(1); }
  });`;
  run(process.execPath, ['-e', script], { cwd: app });
}

// The text the README gives for a setting, between the backticks or quotes
// that follow its label.
function readmeSetting(pattern) {
  const found = pattern.exec(fs.readFileSync(path.join(root, 'README.md'), 'utf8'));
  assert.ok(found, `the README gives ${pattern}`);
  return found[1];
}

test('bundled, the addon says it must stay outside the bundle; kept outside, or pointed at its folder, it loads', { skip, timeout: 30 * 60_000 }, async (t) => {
  const { tarball } = pack(t);
  const app = newApplication(t);
  install(app, tarball);
  fs.writeFileSync(path.join(app, 'main.js'), bundledMain);
  const prebuilt = path.join(app, 'node_modules', 'stageglass', 'prebuilds', 'linux-x64');
  const outside = /stageglass was bundled: .*must stay outside the bundle.*--external:stageglass.*externals: \{ stageglass: "commonjs stageglass".*STAGEGLASS_BUILD_DIR/;

  for (const [name, bundle, external] of [
    // esbuild with the loader Electron templates use for native files.
    ['esbuild', (out) => esbuild(app, out, ['--loader:.node=file']), (out) => esbuild(app, out, ['--external:stageglass'])],
    ['webpack', (out) => webpack(app, out, undefined),
      (out) => webpack(app, out, { stageglass: 'commonjs stageglass', 'stageglass/testkit': 'commonjs stageglass/testkit' })],
  ]) {
    await t.test(name, () => {
      const out = path.join(app, `dist-${name}`, 'main.js');
      bundle(out);
      const refused = runMain(out);
      assert.notEqual(refused.status, 0);
      assert.match(refused.stderr, outside);
      assertRuns(runMain(out, { STAGEGLASS_BUILD_DIR: prebuilt }), `${name} with STAGEGLASS_BUILD_DIR`);
      const kept = path.join(app, `dist-${name}-external`, 'main.js');
      external(kept);
      assertRuns(runMain(kept), `${name} with stageglass external`);
    });
  }
});

test('packed into an Electron archive, the README\'s unpack rule unpacks every runtime file and a .node-only rule is named as the fault', { skip, timeout: 30 * 60_000 }, async (t) => {
  const asar = require(path.join(root, 'node_modules', '@electron', 'asar'));
  const { tarball } = pack(t);
  const app = newApplication(t);
  install(app, tarball);
  fs.writeFileSync(path.join(app, 'main.js'), bundledMain);
  const rule = readmeSetting(/asar: \{ unpackDir: '([^']+)' \}/);
  assert.ok(fs.readFileSync(path.join(root, 'binary.js'), 'utf8').includes(`unpackDir: '${rule}'`), 'the loader\'s message gives the README\'s rule');
  const installed = path.join(app, 'node_modules', 'stageglass');
  const runtime = filesUnder(path.join(installed, 'prebuilds')).map((file) => path.join('prebuilds', file));

  // The resources folder as Electron's own file system shows it: the
  // archive reads as a folder, and what was unpacked lies beside it. The
  // application is packed from a copy, under a folder whose name starts with
  // a dot (as a build under ~/.cache would be) where `dotted`.
  async function resources(options, { dotted = true } = {}) {
    const folder = scratch(t, 'resources');
    const staged = path.join(folder, dotted ? '.staging' : 'staging', 'app');
    fs.cpSync(app, staged, { recursive: true });
    const archive = path.join(folder, 'app.asar');
    await asar.createPackageWithOptions(staged, archive, options);
    const unpacked = path.join(folder, 'app.asar.unpacked', 'node_modules', 'stageglass');
    const view = path.join(folder, 'view');
    asar.extractAll(archive, view);
    fs.rmSync(archive);
    fs.renameSync(view, archive);
    return { main: path.join(archive, 'main.js'), unpacked };
  }

  // Alone, and beside the .node rule of Forge's auto-unpack-natives plugin.
  for (const [label, options] of [['the README\'s rule', { unpackDir: rule }], ['the README\'s rule and the .node files', { unpackDir: rule, unpack: '**/*.node' }]]) {
    await t.test(label, async () => {
      const { main, unpacked } = await resources(options);
      assert.deepEqual(runtime.filter((file) => !fs.existsSync(path.join(unpacked, file))), [], 'every runtime file is unpacked');
      const helper = runtime.find((file) => path.basename(file) === 'stageglass-engine');
      if (helper) fs.accessSync(path.join(unpacked, helper), fs.constants.X_OK);
      assertRuns(runMain(main), 'loaded from the archive');
    });
  }
  await t.test('the .node files only', async () => {
    // (Under a dotted folder this pattern would unpack nothing at all.)
    const { main, unpacked } = await resources({ unpack: '**/*.node' }, { dotted: false });
    assert.ok(fs.existsSync(path.join(unpacked, 'prebuilds', 'linux-x64', 'stageglass.node')));
    const refused = runMain(main);
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /only partly unpacked from the application's archive: libstageglass_desktop\.so\b.* (is|are) missing/);
    assert.ok(refused.stderr.includes(rule), refused.stderr);
  });
});

// The Debian packages a build from source needs: one list, which
// scripts/install-deps installs, the README shows and a failed build on
// install names a missing package from.
const buildPackages = require('../../scripts/build-packages.json');
const nativeBuild = require('../../scripts/native-build');
const debianNames = (entries) => entries.map((entry) => entry.debian);

test('the README\'s build list is the list install-deps installs, and covers every library the build requires', () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('### Building it from source'));
  const lines = [...section.matchAll(/^sudo apt-get install ([^#\n]+)/gm)].map((m) => m[1].trim().split(/\s+/));
  assert.deepEqual(lines, [debianNames(buildPackages.addon), debianNames(buildPackages.engine)]);
  assert.match(section, new RegExp(`${debianNames(buildPackages.withoutNodeHeaders).join('|')}\`? where the installing Node has no headers`));

  const listed = run(path.join(root, 'scripts', 'install-deps'), ['--list'], { env: toolEnvironment() }).split('\n').filter(Boolean);
  const notInstalled = [...lines.flat()].filter((name) => !listed.includes(name));
  assert.deepEqual(notInstalled, [], 'install-deps installs every package the README lists');

  // What the CMake files require, each provided by a listed package. The
  // unit tests' GoogleTest is not built on install; Threads is the C
  // library's own.
  const wanted = [];
  for (const file of ['CMakeLists.txt', ...fs.readdirSync(path.join(root, 'cmake')).filter((name) => name.endsWith('.cmake')).map((name) => `cmake/${name}`)]) {
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    for (const [, args] of text.matchAll(/pkg_check_modules\(\w+ REQUIRED IMPORTED_TARGET ([^)]+)\)/g)) {
      for (const name of args.trim().split(/\s+/)) wanted.push(['pkgconfig', name, file]);
    }
    for (const [, name] of text.matchAll(/find_package\((\w+)[^)]*REQUIRED/g)) {
      if (!['Threads', 'GTest', 'PkgConfig'].includes(name)) wanted.push(['cmake', name, file]);
    }
  }
  assert.ok(wanted.some(([, name]) => name === 'xcb'), 'the build files were read');
  const uncovered = wanted.filter(([kind, name]) => ![...buildPackages.addon, ...buildPackages.engine].some((entry) => entry.provides[kind]?.includes(name)));
  assert.deepEqual(uncovered, [], 'every required module has its Debian package in scripts/build-packages.json');
});

test('a failed build\'s output is read for the Debian packages that hold what it missed', () => {
  const cases = [
    ["-- Checking for modules 'xcb'\n--   Package 'xcb', required by 'virtual:world', not found", ['libxcb1-dev']],
    ["--   No package 'zlib' found\n--   No package 'mount' found", ['zlib1g-dev', 'libmount-dev']],
    ['Could not find a package configuration file provided by "nlohmann_json"', ['nlohmann-json3-dev']],
    ['CMake Error: No CMAKE_CXX_COMPILER could be found.', ['g++']],
    ['uv.h not found: install Node.js with its headers', ['libuv1-dev']],
    ["-- Package 'gio-2.0', required by 'virtual:world', not found\n-- Package 'gio-unix-2.0', required by 'virtual:world', not found", ['libglib2.0-dev']],
    ['error: expected unqualified-id before numeric constant', []],
  ];
  for (const [output, expected] of cases) {
    assert.deepEqual(nativeBuild.missingPackages(output).map((found) => found.debian), expected, output);
  }
});

test('a build on install that misses a library names its Debian package and only files that are still there', { skip, timeout: 10 * 60_000 }, (t) => {
  // A pkg-config that knows no module: the first libraries the build looks
  // for are missing, as on a system without their -dev packages.
  const empty = scratch(t, 'pkgconfig');
  const script = `
    try { require(${JSON.stringify(path.join(root, 'scripts', 'native-build.js'))}).buildRuntime(${JSON.stringify(scratch(t, 'out'))}); }
    catch (error) { console.log(JSON.stringify(error.message)); process.exit(3); }`;
  const result = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8', env: { ...process.env, PKG_CONFIG_LIBDIR: empty, PKG_CONFIG_PATH: '' },
  });
  assert.equal(result.status, 3, result.stderr);
  const message = JSON.parse(result.stdout.trim().split('\n').pop());
  const log = /the whole log is (\S+)/.exec(message)?.[1];
  assert.ok(log, message);
  t.after(() => fs.rmSync(log, { force: true }));
  // Every file the message names is there to be read.
  const named = [...message.matchAll(/(?:^|[\s"'(])(\/[^\s"',;:]+)/gm)].map((m) => m[1].replace(/[.)]+$/, ''));
  assert.deepEqual(named.filter((file) => !fs.existsSync(file)), [], message);
  assert.doesNotMatch(message, /See also/);
  assert.match(fs.readFileSync(log, 'utf8'), /Checking for modules/);
  const wanted = debianNames(buildPackages.addon.filter((entry) => entry.provides.pkgconfig?.some((name) => ['gio-2.0', 'gdk-pixbuf-2.0'].includes(name))));
  assert.equal(wanted.length, 2);
  assert.ok(message.includes(`sudo apt-get install ${wanted.join(' ')}`), message);
});
