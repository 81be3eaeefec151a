'use strict';
// lctn through the real binary and the real host: the embedded runtime runs
// the tests' application (launcher/testing/app) or the sample application
// (launcher/app), in the launcher's own process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, toolEnvironment } = require('./helpers');
const { shippedLctn, testAppLctn, embeddedNode, run } = require('./lctn-helpers');
const { pictureDesktop } = require('../../fixtures/apps-fixture');
const stageglass = require('../../index.js');

for (const file of [shippedLctn, testAppLctn]) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: run "npm run build" (with STAGEGLASS_TESTS on) in ${root}`);
}

const realLctn = fs.realpathSync(testAppLctn);
const appFolder = path.join(path.dirname(path.dirname(realLctn)), 'Resources', 'app');
const json = (text) => JSON.parse(text.trim().split('\n').pop());

test('the application sees the launcher as its runtime, the command-line markers first and the user arguments as typed', () => {
  const typed = ['seen', '--inspect', '-e', 'process.exit(9)', '--max-old-space-size=1', '--', 'caf\u00e9'];
  const { status, stdout, stderr } = run(testAppLctn, typed);
  assert.equal(status, 0, stderr);
  const seen = json(stdout);
  assert.deepEqual(seen.argv, [realLctn, '--lctn-command', '--', ...typed]);
  assert.equal(seen.execPath, realLctn);
  assert.deepEqual(seen.execArgv, []);
  assert.equal(seen.mainIsEntry, true, 'the entry is not the main module');
  assert.equal(seen.node, embeddedNode);
  // Not Node's: no inspector, and the heap limit of a run without the option.
  assert.equal(seen.inspectorUrl, null);
  assert.equal(seen.heapLimit, json(run(testAppLctn, ['seen']).stdout).heapLimit);
});

test('the application runs as an agent of its bundle, without ELECTRON_RUN_AS_NODE, NODE_OPTIONS or the global module folders', () => {
  const modules = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-node-path-'));
  try {
    const env = { ELECTRON_RUN_AS_NODE: '1', NODE_OPTIONS: '--require /nonexistent/preload.js', NODE_PATH: modules };
    const { status, stdout, stderr } = run(testAppLctn, ['seen'], { env });
    assert.equal(status, 0, stderr);
    const seen = json(stdout);
    assert.deepEqual(seen.environment, { ELECTRON_RUN_AS_NODE: null, NODE_OPTIONS: null });
    assert.deepEqual(seen.globalPaths, []);
    assert.deepEqual(seen.bundle, { path: path.dirname(path.dirname(realLctn)), info: { LSUIElement: true } });
  } finally {
    fs.rmSync(modules, { recursive: true, force: true });
  }
});

// The statuses an application ends with become lctn's.
const endings = [
  { name: 'process.exitCode', args: ['exit-code', '7'], status: 7, output: { ranToTheEnd: true } },
  { name: 'process.exit(n) from a timer, with nothing run after it', args: ['exit', '9'], status: 9, output: null },
  { name: 'process.exit(n) while the entry is loading', args: ['exit-now', '5'], status: 5, output: null },
  { name: 'process.exit(0)', args: ['exit', '0'], status: 0, output: null },
  { name: 'an exit listener seeing process.exitCode', args: ['exit-listener', '4'], status: 4, output: { exitCode: 4 } },
  { name: 'an exception thrown by the entry', args: ['throw'], status: 1, error: 'thrown by the application' },
  { name: 'an exception thrown from a timer', args: ['throw-later'], status: 1, error: 'thrown from a timer' },
  { name: 'an unhandled rejection', args: ['reject'], status: 1, error: 'rejected by the application' },
];
for (const { name, args, status, output, error } of endings) {
  test(`lctn exits with the application's status: ${name}`, () => {
    const result = run(testAppLctn, args);
    assert.equal(result.signal, null);
    assert.equal(result.status, status, result.stderr);
    if (error) {
      assert.match(result.stderr, new RegExp(`Error: ${error}`));
      assert.equal(result.stdout, '');
    } else {
      assert.equal(result.stderr, '');
      assert.deepEqual(result.stdout === '' ? null : json(result.stdout), output);
    }
  });
}

// Starts the application waiting for a signal and sends it once it waits.
function signalled(how, signal) {
  return new Promise((resolve, reject) => {
    const child = spawn(testAppLctn, ['wait', how], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stderr.on('data', (data) => (stderr += data));
    child.stdout.on('data', (data) => {
      stdout += data;
      if (stdout === 'waiting\n') child.kill(signal);
    });
    child.on('error', reject);
    child.on('close', (status, ended) => resolve({ status, signal: ended, stdout, stderr }));
  });
}

test('a signal the application does not handle ends lctn by that signal', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const result = await signalled('unhandled', signal);
    assert.equal(result.signal, signal, result.stderr);
  }
});

test('a signal the application handles reaches its listener, and lctn exits with the status it set', async () => {
  const result = await signalled('handled', 'SIGTERM');
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 3);
  assert.deepEqual(json(result.stdout), { caught: 'SIGTERM' });
});

test('with the standard descriptors closed, the application finds /dev/null on all three and can write to them', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-fds-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'result.json');
  for (const close of [[0, 1, 2], [1]]) {
    const result = run(testAppLctn, ['descriptors'], { close, env: { LCTN_TEST_RESULT: file } });
    assert.equal(result.status, 0, result.stderr);
    const seen = JSON.parse(fs.readFileSync(file, 'utf8'));
    for (const fd of [0, 1, 2]) {
      assert.equal(seen[fd].path === '/dev/null', close.includes(fd), `descriptor ${fd}: ${seen[fd].path}`);
      if (close.includes(fd)) assert.equal(seen[fd].characterDevice, true);
    }
    if (!close.includes(2)) assert.equal(result.stderr, 'to standard error\n');
  }
});

test('crypto works in the embedded runtime, whose OpenSSL sets itself up on first use: hashes, random bytes, keys, ciphers, Web Crypto and TLS contexts', () => {
  const { status, stdout, stderr } = run(testAppLctn, ['crypto']);
  assert.equal(status, 0, stderr);
  const expected = crypto.createHash('sha256').update('abc').digest('hex');
  assert.deepEqual(json(stdout), {
    sha256: expected,
    subtle: expected,
    random: 16,
    uuid: true,
    verified: true,
    opened: 'plain text',
    tlsContext: 'object',
  });
});

test('a TLS handshake over loopback succeeds in the embedded runtime, the certificate checked', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-tls-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const [key, cert] = ['key.pem', 'cert.pem'].map((name) => path.join(folder, name));
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost', '-days', '1', '-keyout', key, '-out', cert], { encoding: 'utf8' });
  if (made.error?.code === 'ENOENT') return t.skip('the openssl command is not installed (scripts/install-deps installs it)');
  assert.equal(made.status, 0, made.stderr);
  const { status, stdout, stderr } = run(testAppLctn, ['tls', key, cert]);
  assert.equal(status, 0, stderr);
  const answer = json(stdout);
  assert.equal(answer.authorized, true);
  assert.equal(answer.echoed, 'pong');
  assert.match(answer.protocol, /^TLSv1\.[23]$/);
});

test('a worker thread runs in the embedded runtime', () => {
  const { status, stdout, stderr } = run(testAppLctn, ['worker']);
  assert.equal(status, 0, stderr);
  assert.deepEqual(json(stdout), { answer: 6 * 7 });
});

test('a module the application forks runs as Node would run it, with its arguments and an IPC channel', () => {
  const { status, stdout, stderr } = run(testAppLctn, ['fork', 'a', '--json', '']);
  assert.equal(status, 0, stderr);
  assert.deepEqual(json(stdout).child, {
    argv: ['a', '--json', ''],
    script: path.join(appFolder, 'child.js'),
    execPath: realLctn,
    bundle: true,
  });
});

test('fork refuses Node options for its child, which the runtime would not read', () => {
  const { status, stdout, stderr } = run(testAppLctn, ['fork-with-options']);
  assert.equal(status, 0, stderr);
  assert.deepEqual(json(stdout), { refused: true, code: 'ERR_INVALID_ARG_VALUE', name: 'TypeError' });
});

test('spawning process.execPath runs the application\'s command-line mode again, as typing lctn would', () => {
  const { status, stdout, stderr } = run(testAppLctn, ['spawn-self', '--lctn-fork', 'x']);
  assert.equal(status, 0, stderr);
  const { status: childStatus, seen } = json(stdout);
  assert.equal(childStatus, 0);
  // Without fork's channel, the fork marker is an argument like any other.
  assert.deepEqual(seen.argv, [realLctn, '--lctn-command', '--', 'seen', '--lctn-fork', 'x']);
});

test('the application loads stageglass, which answers as it does in Node', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-addon-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const { status, stdout, stderr } = run(testAppLctn, ['addon', folder]);
  assert.equal(status, 0, stderr);
  assert.deepEqual(json(stdout), { exports: Object.keys(stageglass).sort(), uuid: stageglass.volumeUuidOf(folder) });
});

test('a bundle without an application says so and exits 1; one whose package is an ECMAScript module runs it', (t) => {
  const bundle = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-own-bundle-'));
  t.after(() => fs.rmSync(bundle, { recursive: true, force: true }));
  const source = path.dirname(path.dirname(realLctn));
  for (const part of ['bin', 'Frameworks']) fs.cpSync(path.join(source, part), path.join(bundle, part), { recursive: true });
  const app = path.join(fs.realpathSync(bundle), 'Resources', 'app');
  fs.mkdirSync(app, { recursive: true });
  const lctn = path.join(bundle, 'bin', 'lctn');

  const empty = run(lctn, ['seen']);
  assert.equal(empty.status, 1);
  assert.equal(empty.stdout, '');
  assert.equal(empty.stderr, `lctn: the bundle holds no application (${path.join(app, 'package.json')} is missing)\n`);

  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ type: 'module', main: 'start.js' }));
  fs.writeFileSync(
    path.join(app, 'start.js'),
    'const { argv } = await import("node:process");\n' +
      'console.log(JSON.stringify({ url: import.meta.url, argv: argv.slice(3) }));\n' +
      'process.exitCode = Number(argv[3]);\n',
  );
  const esm = run(lctn, ['6', 'x']);
  assert.equal(esm.status, 6, esm.stderr);
  assert.deepEqual(json(esm.stdout), { url: `file://${path.join(app, 'start.js')}`, argv: ['6', 'x'] });
});

// The sample application answers on the embedded runtime exactly as the same
// script does on the Node that runs the tests.
const sampleScript = path.join(path.dirname(path.dirname(fs.realpathSync(shippedLctn))), 'Resources', 'app', 'main.js');
function bothRuntimes(args, env = {}) {
  const embedded = run(shippedLctn, args, { env });
  const plain = run(process.execPath, [sampleScript, ...args], { env });
  return { embedded, plain };
}

test('the sample application answers keys, volume and usage errors on the embedded runtime as on Node', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-sample-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const cases = [
    { args: ['keys', '@', '--layout', 'us', '--json'], status: 0 },
    { args: ['keys', 'a', '--layout', 'us'], status: 0 },
    { args: ['volume', folder, '--json'], status: 0 },
    { args: ['volume', path.join(folder, 'absent'), '--json'], status: 1 },
    { args: ['frobnicate'], status: 64 },
    { args: ['keys', '--json'], status: 64 },
  ];
  for (const { args, status } of cases) {
    const { embedded, plain } = bothRuntimes(args);
    assert.equal(embedded.status, status, `lctn ${args.join(' ')}: ${embedded.stderr}`);
    assert.deepEqual(embedded, plain, `lctn ${args.join(' ')}`);
  }
  const typing = json(run(shippedLctn, ['keys', '@', '--layout', 'us', '--json']).stdout).typing;
  assert.deepEqual(typing, stageglass.keysTyping('@', 'us'));
  assert.equal(json(run(shippedLctn, ['volume', folder, '--json']).stdout).uuid, stageglass.volumeUuidOf(folder));
});

test('the sample application lists the picture editors of a desktop, icons included, as on Node', (t) => {
  const { desktop, expected } = pictureDesktop();
  t.after(() => desktop.remove());
  const { embedded, plain } = bothRuntimes(['apps', '--json'], desktop.env);
  assert.equal(embedded.status, 0, embedded.stderr);
  assert.deepEqual(embedded, plain);
  const apps = json(embedded.stdout);
  assert.deepEqual(apps.map(({ name, path: file }) => ({ name, path: file })), expected.map(({ name, path: file }) => ({ name, path: file })));
  assert.deepEqual(apps.map(({ icon }) => icon !== null), expected.map(({ colour }) => colour !== null));
});

test('the bundle installed by cmake --install runs its application and loads stageglass from it, away from the build', (t) => {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-installed-'));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  const build = path.dirname(path.dirname(path.dirname(fs.realpathSync(shippedLctn))));
  const installed = run('cmake', ['--install', build, '--component', 'launcher', '--prefix', prefix]);
  assert.equal(installed.status, 0, installed.stderr);
  const lctn = path.join(prefix, 'bin', 'lctn');
  // The installed package must find its own binaries, not the build's.
  const env = { STAGEGLASS_BUILD_DIR: undefined };
  const version = run(lctn, ['version', '--json'], { env });
  assert.equal(version.status, 0, version.stderr);
  assert.equal(json(version.stdout).node, embeddedNode);
  const volume = run(lctn, ['volume', prefix, '--json'], { env });
  assert.equal(volume.status, 0, volume.stdout + volume.stderr);
  assert.deepEqual(json(volume.stdout), { path: prefix, uuid: stageglass.volumeUuidOf(prefix) });
  const addon = path.join(prefix, 'Resources', 'app', 'node_modules', 'stageglass', 'build', 'stageglass.node');
  assert.ok(fs.existsSync(addon), `${addon} is not installed`);
  // The manual page and the completion come with the launcher.
  assert.equal(fs.readFileSync(path.join(prefix, 'share', 'man', 'man1', 'lctn.1'), 'utf8'), fs.readFileSync(path.join(root, 'launcher', 'lctn.1'), 'utf8'));
  assert.equal(fs.readFileSync(path.join(prefix, 'share', 'bash-completion', 'completions', 'lctn'), 'utf8'),
    fs.readFileSync(path.join(root, 'launcher', 'lctn.bash'), 'utf8'));
});

// The sample application's command line, as well-kept tools have theirs.
test('the sample application follows the command-line conventions: help, version, unknown options, errors naming their input', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-conventions-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const usage = /^usage: lctn keys <character> \[--layout <source>\] \[--json\]\n(?:       lctn .*\n)+$/;
  const absent = path.join(folder, 'absent', 'x');
  const versionLine = new RegExp(`^Lectern command line \\d+\\.\\d+\\.\\d+ \\(Node ${embeddedNode.replace(/\./g, '\\.')}\\)\\n$`);
  const cases = [
    { args: ['--help'], status: 0, stdout: usage, stderr: /^$/ },
    { args: ['-h'], status: 0, stdout: usage, stderr: /^$/ },
    { args: ['help'], status: 0, stdout: usage, stderr: /^$/ },
    { args: ['help', 'keys'], status: 0, stdout: usage, stderr: /^$/ },
    { args: ['keys', '--help'], status: 0, stdout: usage, stderr: /^$/ },
    { args: ['help', 'frobnicate'], status: 64, stdout: /^$/, stderr: /^lctn: unknown command "frobnicate"\nusage: / },
    { args: ['--version'], status: 0, stdout: versionLine, stderr: /^$/ },
    { args: ['keys', 'a', '--jsn'], status: 64, stdout: /^$/, stderr: /^lctn: unknown option "--jsn"\nusage: / },
    { args: ['volume', '--foo'], status: 64, stdout: /^$/, stderr: /^lctn: unknown option "--foo"\nusage: / },
    { args: ['volume', '-x', '--json'], status: 64, stdout: /^\{"error":\{"code":"usage","message":"unknown option \\"-x\\""\}\}\n$/, stderr: /^$/ },
    { args: ['volume', folder, '--layout', 'us'], status: 64, stdout: /^$/, stderr: /^lctn: volume takes no --layout\n/ },
    { args: ['version', '--json=yes'], status: 64, stdout: /^$/, stderr: /^lctn: --json takes no value/ },
    { args: ['keys', 'a', '--layout', 'nonesuch'], status: 1, stdout: /^$/, stderr: /^lctn: no input source "nonesuch" is installed/ },
    { args: ['keys', 'a', '--layout=us+nonesuch', '--json'], status: 1, stdout: /^\{"error":\{"code":"unknown-layout","message":"no input source \\"us\+nonesuch\\" is installed/, stderr: /^$/ },
    { args: ['keys', 'a', '--layout=us'], status: 0, stdout: /^a: Command-A\n$/, stderr: /^$/ },
    { args: ['keys', '\u00e9', '--layout', 'us'], status: 0, stdout: /^no key types \u00e9 on us\n$/, stderr: /^$/ },
    { args: ['volume', absent], status: 1, stdout: /^$/, stderr: new RegExp(`^lctn: ${absent.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: .*No such file or directory\\n$`) },
    { args: ['volume', absent, '--json'], status: 1, stdout: /^\{"error":\{"code":"ENOENT","message":".*absent\/x: /, stderr: /^$/ },
  ];
  for (const { args, status, stdout, stderr } of cases) {
    const { embedded, plain } = bothRuntimes(args);
    const shown = `lctn ${args.join(' ')}`;
    assert.equal(embedded.status, status, `${shown}: ${embedded.stderr}`);
    assert.match(embedded.stdout, stdout, shown);
    assert.match(embedded.stderr, stderr, shown);
    if (!args.includes('--version')) assert.deepEqual(embedded, plain, `${shown} answers on Node as on the embedded runtime`);
  }
});

test('the sample application ends quietly with 141 when the reader of its output has gone', async () => {
  const result = await new Promise((resolve, reject) => {
    const child = spawn(shippedLctn, ['version'], { stdio: ['ignore', 'pipe', 'pipe'] });
    // The reading end closes before the application has started, so its
    // first write meets a pipe without a reader.
    child.stdout.destroy();
    let stderr = '';
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stderr }));
  });
  assert.deepEqual(result, { status: 141, signal: null, stderr: '' });
});

// The manual page and the completion describe the command line the
// application takes: every command and option of its usage.
const launcherSources = path.join(root, 'launcher');
function usageWords() {
  const { stdout } = run(process.execPath, [sampleScript, '--help']);
  const commands = [...stdout.matchAll(/lctn ([a-z]+)/g)].map((m) => m[1]);
  const options = [...new Set([...stdout.matchAll(/(?<![\w-])(--?[a-z]+)/g)].map((m) => m[1]))];
  return { commands: [...new Set(commands)], options };
}

test('the manual page names every command, option and exit status, and groff reads it without a warning', (t) => {
  const page = fs.readFileSync(path.join(launcherSources, 'lctn.1'), 'utf8');
  const { commands, options } = usageWords();
  assert.ok(commands.length >= 5 && options.includes('--layout') && options.includes('-h'), `usage words: ${commands} ${options}`);
  const text = page.replace(/\\-/g, '-').replace(/\\f[BIRP]/g, '');
  for (const word of [...commands, ...options]) assert.match(text, new RegExp(`(^|[\\s"])${word}(?![\\w-])`, 'm'), `the page names ${word}`);
  for (const status of ['0', '1', '2', '64', '126', '127', '141']) assert.match(page, new RegExp(`^\\.B ${status}$`, 'm'), `the page explains status ${status}`);
  const groff = spawnSync('groff', ['-man', '-ww', '-z', '-Tutf8'], { input: page, encoding: 'utf8', env: toolEnvironment() });
  if (groff.error?.code === 'ENOENT') return t.skip('groff is not installed (scripts/install-deps installs groff-base)');
  assert.equal(groff.status, 0, groff.stderr);
  assert.equal(groff.stderr, '');
});

test('the bash completion offers the commands, each command\'s options, the layouts installed and folders', (t) => {
  const xkb = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-xkb-'));
  t.after(() => fs.rmSync(xkb, { recursive: true, force: true }));
  fs.mkdirSync(path.join(xkb, 'rules'));
  fs.writeFileSync(path.join(xkb, 'rules', 'evdev.lst'),
    '! model\n  pc105 Generic 105-key PC\n\n! layout\n  us              English (US)\n  de              German\n\n' +
    '! variant\n  dvorak          us: English (Dvorak)\n  neo             de: German (Neo 2)\n\n! option\n  grp                  Switching\n');
  fs.mkdirSync(path.join(xkb, 'slides'));
  const complete = (words) => {
    const script = `source "$0"; COMP_WORDS=(${words.map((word) => JSON.stringify(word)).join(' ')}); COMP_CWORD=${words.length - 1}; ` +
      '_lctn; printf "%s\\n" "${COMPREPLY[@]}"';
    const result = spawnSync('bash', ['-c', script, path.join(launcherSources, 'lctn.bash')], {
      cwd: xkb, encoding: 'utf8', env: { ...process.env, XKB_CONFIG_ROOT: xkb },
    });
    assert.equal(result.status, 0, result.stderr);
    return result.stdout.split('\n').filter(Boolean).sort();
  };
  const { commands, options } = usageWords();
  assert.deepEqual(complete(['lctn', '']), commands.filter((c) => c !== 'lctn').sort());
  assert.deepEqual(complete(['lctn', '-']), ['--help', '--version', '-h']);
  assert.deepEqual(complete(['lctn', 'keys', 'a', '--']), ['--help', '--json', '--layout']);
  assert.deepEqual(complete(['lctn', 'volume', '--']), ['--help', '--json']);
  assert.deepEqual(complete(['lctn', 'keys', 'a', '--layout', '']), ['de', 'de+neo', 'us', 'us+dvorak']);
  assert.deepEqual(complete(['lctn', 'keys', 'a', '--layout', 'us+']), ['us+dvorak']);
  assert.deepEqual(complete(['lctn', 'volume', 'sl']), ['slides']);
  for (const option of options) {
    assert.ok([...complete(['lctn', '-']), ...complete(['lctn', 'keys', '-'])].includes(option), `${option} is completed`);
  }
});
