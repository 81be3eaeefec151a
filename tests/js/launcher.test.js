'use strict';
// lctn through the real binary. The testing tree holds the launcher over a
// recording host, which writes what it was handed to a file; a preloaded
// library answers the sandbox check per service name, logs each query and
// each open of /dev/null, and can make the vector's allocation fail.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, underSanitizer } = require('./helpers');

const build = require('../../build-folder');
const { embeddedNode, shippedLctn } = require('./lctn-helpers');
const testing = path.join(build, 'launcher', 'testing');
const recordingLctn = path.join(testing, 'bin', 'lctn');
const sandboxCheck = path.join(testing, 'liblctn_sandbox_check.so');
const sandboxCheckWithoutFlag = path.join(testing, 'liblctn_sandbox_check_without_flag.so');

for (const file of [recordingLctn, shippedLctn, sandboxCheck, sandboxCheckWithoutFlag]) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: run "npm run build" (with STAGEGLASS_TESTS on) in ${root}`);
}
const sampleApp = JSON.parse(fs.readFileSync(path.join(root, 'launcher', 'app', 'package.json'), 'utf8'));


const LAUNCH = 'com.apple.coreservices.launchservicesd';
const WINDOW = 'com.apple.windowserver.active';
const NO_REPORT = 0x40000000; // the value the preloaded library exports
const GLOBAL_NAME = 2;
const O_RDONLY = 0;
const O_WRONLY = 1;

const refusal = 'Lectern can\u2019t start inside this sandbox. Run lctn outside the sandbox.';
// Outputs are compared byte for byte: each byte read as one latin1 character.
const bytes = (text) => Buffer.from(text, 'utf8').toString('latin1');
const plainLine = bytes(`unavailable: ${refusal}\n`);
const jsonLine = bytes(`{"error":{"code":"unavailable","message":"${refusal}"}}\n`);

// Runs a launcher and gathers what it and its host left behind.
//   close: standard descriptors closed before the launcher starts
//   sandbox: { serviceName: answer } for the preloaded check
//   preload: the library to preload, or null for none
//   link: start the launcher through a symbolic link in another folder
function launch({ binary = recordingLctn, args = [], close = [], sandbox = {}, preload = sandboxCheck, env = {}, argv0, link = false } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-test-'));
  try {
    const recordFile = path.join(folder, 'record.json');
    const logFile = path.join(folder, 'calls.log');
    const environment = { ...process.env, LCTN_TEST_RECORD: recordFile, LCTN_TEST_LOG: logFile, ...env };
    delete environment.LD_PRELOAD;
    const preloads = [process.env.LD_PRELOAD, preload].filter(Boolean);
    if (preloads.length > 0) environment.LD_PRELOAD = preloads.join(' ');
    const answers = Object.entries(sandbox).map(([name, answer]) => `${name}=${answer}`);
    if (answers.length > 0) environment.LCTN_TEST_SANDBOX = answers.join(',');

    let program = binary;
    if (link) {
      program = path.join(folder, 'lctn');
      fs.symlinkSync(binary, program);
    }
    const options = { env: environment, timeout: 30_000 };
    const result =
      close.length > 0
        ? spawnSync('/bin/sh', ['-c', `exec "$0" "$@" ${close.map((fd) => `${fd}>&-`).join(' ')}`, program, ...args], options)
        : spawnSync(program, args, { ...options, argv0 });
    assert.equal(result.error, undefined, `lctn could not be run: ${result.error}`);
    return {
      program,
      status: result.status,
      signal: result.signal,
      pid: result.pid,
      stdout: result.stdout.toString('latin1'),
      stderr: result.stderr.toString('latin1'),
      record: fs.existsSync(recordFile) ? JSON.parse(fs.readFileSync(recordFile, 'utf8')) : null,
      calls: fs.existsSync(logFile)
        ? fs.readFileSync(logFile, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line))
        : [],
    };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const queries = (run) => run.calls.filter((call) => call.call === 'sandbox_check');
const queried = (run) => queries(run).map((call) => call.name);
const opens = (run) => run.calls.filter((call) => call.call === 'open').map(({ flags, fd }) => ({ flags, fd }));

// The host ran in the launcher's own process (no fork) and returned 0.
function entered(run) {
  assert.equal(run.signal, null);
  assert.notEqual(run.record, null, `the host was not entered (status ${run.status}, stderr ${run.stderr})`);
  assert.equal(run.record.pid, run.pid);
  assert.equal(run.status, 0);
}

function refused(run, line, stream) {
  assert.equal(run.status, 2);
  assert.equal(run.record, null, 'the host was entered');
  assert.equal(run[stream], line);
  assert.equal(run[stream === 'stdout' ? 'stderr' : 'stdout'], '');
}

function handed(run, args) {
  entered(run);
  assert.deepEqual(run.record.vector, [run.program, '--lctn-command', '--', ...args]);
  assert.equal(run.record.count, args.length + 3);
  assert.equal(run.record.terminated, true);
}

const descriptor = (run, fd) => {
  const found = run.record.descriptors.find((entry) => entry.fd === fd);
  assert.ok(found, `descriptor ${fd} is not open in the host`);
  return found;
};

const cases = [
  {
    name: 'with all three standard descriptors closed, the host finds /dev/null open for reading on 0 and for writing on 1 and 2',
    run: { close: [0, 1, 2] },
    check(run) {
      entered(run);
      assert.deepEqual(opens(run), [{ flags: O_RDONLY, fd: 0 }, { flags: O_WRONLY, fd: 1 }, { flags: O_WRONLY, fd: 2 }]);
      assert.deepEqual([0, 1, 2].map((fd) => descriptor(run, fd)), [
        { fd: 0, path: '/dev/null', access: 'read', closeOnExec: false },
        { fd: 1, path: '/dev/null', access: 'write', closeOnExec: false },
        { fd: 2, path: '/dev/null', access: 'write', closeOnExec: false },
      ]);
    },
  },
  {
    name: 'with only descriptor 1 closed, /dev/null is opened once, write-only, and becomes descriptor 1',
    run: { close: [1] },
    check(run) {
      entered(run);
      assert.deepEqual(opens(run), [{ flags: O_WRONLY, fd: 1 }]);
      assert.deepEqual(descriptor(run, 1), { fd: 1, path: '/dev/null', access: 'write', closeOnExec: false });
      // 0 and 2 stay the test's own pipes.
      for (const fd of [0, 2]) assert.notEqual(descriptor(run, fd).path, '/dev/null');
    },
  },
  {
    name: 'with every standard descriptor open, nothing is opened',
    run: {},
    check(run) {
      entered(run);
      assert.deepEqual(opens(run), []);
    },
  },
  {
    name: 'a sandbox denying the first service, with no arguments, gets the plain line on standard error and status 2, and the second service is never queried',
    run: { sandbox: { [LAUNCH]: 1, [WINDOW]: 1 } },
    check(run) {
      refused(run, plainLine, 'stderr');
      assert.deepEqual(queried(run), [LAUNCH]);
    },
  },
  {
    name: 'a denying sandbox with the arguments a, --json, b gets the JSON line on standard output and nothing on standard error',
    run: { args: ['a', '--json', 'b'], sandbox: { [LAUNCH]: 1 } },
    check(run) {
      refused(run, jsonLine, 'stdout');
    },
  },
  {
    name: 'a denying sandbox with the arguments --, --json gets the JSON line too: every argument is scanned',
    run: { args: ['--', '--json'], sandbox: { [WINDOW]: 1 } },
    check(run) {
      refused(run, jsonLine, 'stdout');
    },
  },
  {
    name: 'only an argument that is exactly --json selects the JSON line, and the program name is not an argument',
    run: { args: ['--JSON', '--json=yes', 'json', ' --json'], argv0: '--json', sandbox: { [LAUNCH]: 1 } },
    check(run) {
      refused(run, plainLine, 'stderr');
    },
  },
  {
    name: 'with the first service allowed and the second denied, the launcher refuses all the same, after asking for each by its global name without a report',
    run: { sandbox: { [LAUNCH]: 0, [WINDOW]: 1 } },
    check(run) {
      refused(run, plainLine, 'stderr');
      assert.deepEqual(
        queries(run).map(({ pid, operation, flags, name }) => ({ pid, operation, flags, name })),
        [LAUNCH, WINDOW].map((name) => ({ pid: run.pid, operation: 'mach-lookup', flags: NO_REPORT | GLOBAL_NAME, name })),
      );
    },
  },
  {
    name: 'an error (-1) of the sandbox check for both services counts as allowed, and the host is entered',
    run: { sandbox: { [LAUNCH]: -1, [WINDOW]: -1 } },
    check(run) {
      handed(run, []);
      assert.deepEqual(queried(run), [LAUNCH, WINDOW]);
    },
  },
  {
    name: 'a process without the sandbox check enters the host, as on plain Linux',
    run: { preload: null, args: ['x'] },
    check(run) {
      handed(run, ['x']);
    },
  },
  {
    name: 'a sandbox check offered without its no-report flag is not called, and the host is entered',
    run: { preload: sandboxCheckWithoutFlag, sandbox: { [LAUNCH]: 1 } },
    check(run) {
      handed(run, []);
      assert.deepEqual(queried(run), []);
    },
  },
  {
    name: '--json alone outside a sandbox reaches the host as argv[0], "--lctn-command", "--", "--json" with count 4, and the launcher prints nothing',
    run: { args: ['--json'] },
    check(run) {
      handed(run, ['--json']);
      assert.equal(run.record.count, 4);
      assert.equal(run.stdout, '');
      assert.equal(run.stderr, '');
    },
  },
  {
    name: 'no arguments give the host argv[0], "--lctn-command", "--" with count 3 and a null terminator',
    run: {},
    check(run) {
      handed(run, []);
      assert.equal(run.record.count, 3);
    },
  },
  {
    name: 'x and y give the host count 5, the vector argv[0], "--lctn-command", "--", x, y and a null terminator',
    run: { args: ['x', 'y'] },
    check(run) {
      handed(run, ['x', 'y']);
      assert.equal(run.record.count, 5);
    },
  },
  {
    name: 'arguments reach the host unchanged and in order: empty, spaced, UTF-8, and the markers themselves',
    run: { args: ['', 'two words', 'caf\u00e9 \u2019', '--', '--lctn-command', '-'] },
    check(run) {
      handed(run, ['', 'two words', 'caf\u00e9 \u2019', '--', '--lctn-command', '-']);
    },
  },
  {
    name: 'the program name reaches the host unchanged as argv[0]',
    run: { argv0: 'lectern-cli', args: ['x'] },
    check(run) {
      entered(run);
      assert.deepEqual(run.record.vector, ['lectern-cli', '--lctn-command', '--', 'x']);
    },
  },
  {
    name: 'ELECTRON_RUN_AS_NODE and NODE_OPTIONS set by the caller reach the host as neither, and other variables pass',
    run: { env: { ELECTRON_RUN_AS_NODE: '1', NODE_OPTIONS: '--require /nonexistent', LCTN_TEST_KEPT: 'kept' } },
    check(run) {
      entered(run);
      assert.equal('ELECTRON_RUN_AS_NODE' in run.record.environment, false);
      assert.equal('NODE_OPTIONS' in run.record.environment, false);
      assert.equal(run.record.environment.LCTN_TEST_KEPT, 'kept');
    },
  },
  {
    name: 'the host sees LSUIElement true in the main bundle dictionary',
    run: {},
    check(run) {
      entered(run);
      assert.equal(run.record.LSUIElement, true);
    },
  },
  {
    name: 'when the argument vector cannot be allocated, the launcher prints the out-of-memory line and exits 127 without entering the host',
    // Ten arguments in all: the vector has 13 slots, a size nothing else asks for.
    // A sanitizer runtime must be preloaded first, and then it answers calloc.
    skip: underSanitizer && 'the preloaded sanitizer runtime serves calloc before the test library can make it fail',
    run: { args: ['1', '2', '3', '4', '5', '6', '7', '8', '9'], env: { LCTN_TEST_FAIL_CALLOC_SLOTS: '13' } },
    check(run) {
      assert.equal(run.status, 127);
      assert.equal(run.stderr, 'lctn: is out of memory\n');
      assert.equal(run.stdout, '');
      assert.equal(run.record, null, 'the host was entered');
      assert.deepEqual(run.calls.filter((call) => call.call === 'calloc'), [{ call: 'calloc', slots: 13, failed: true }]);
    },
  },
  {
    name: 'the host result becomes the launcher exit status unchanged',
    run: { env: { LCTN_TEST_HOST_STATUS: '42' } },
    check(run) {
      assert.notEqual(run.record, null);
      assert.equal(run.status, 42);
    },
  },
  {
    name: 'when the main bundle dictionary has no memory for LSUIElement, the launcher prints the out-of-memory line and exits 127 without entering the host',
    skip: underSanitizer && 'the preloaded sanitizer runtime serves operator new before the test library can make it fail',
    // The vector (13 slots) is allocated, then every operator new fails: the
    // first is the dictionary's, when LSUIElement is set.
    run: { args: ['1', '2', '3', '4', '5', '6', '7', '8', '9'], env: { LCTN_TEST_FAIL_NEW_AFTER_SLOTS: '13' } },
    check(run) {
      assert.equal(run.signal, null, 'the launcher was ended by a signal: the allocation failure escaped');
      assert.equal(run.status, 127);
      assert.equal(run.stderr, 'lctn: is out of memory\n');
      assert.equal(run.stdout, '');
      assert.equal(run.record, null, 'the host was entered');
      assert.ok(run.calls.some((call) => call.call === 'operator new' && call.failed), 'no allocation was made to fail');
    },
  },
  {
    name: 'the host result becomes the launcher exit status unchanged',
    run: { env: { LCTN_TEST_HOST_STATUS: '42' } },
    check(run) {
      assert.notEqual(run.record, null);
      assert.equal(run.status, 42);
    },
  },
  {
    name: 'the shipped launcher runs the bundle\'s application on the embedded runtime, as an agent, with the arguments after --',
    run: { binary: shippedLctn, preload: null, args: ['version', '--json'] },
    check(run) {
      assert.equal(run.stderr, '');
      assert.equal(run.status, 0);
      assert.deepEqual(JSON.parse(run.stdout), { version: sampleApp.version, node: embeddedNode, agent: true });
    },
  },
  {
    name: 'started through a symbolic link in another folder, the launcher still finds the host beside its real location',
    run: { binary: shippedLctn, preload: null, link: true, args: ['version'] },
    check(run) {
      assert.equal(run.status, 0);
      assert.equal(run.stdout, `Lectern command line ${sampleApp.version} (Node ${embeddedNode})\n`);
    },
  },
];

// A launcher copied into a bundle of its own whose Frameworks folder holds
// `host` (a file's bytes, a copy of a library, or nothing).
function launchInBundle(host) {
  const bundle = fs.mkdtempSync(path.join(os.tmpdir(), 'lctn-bundle-'));
  try {
    fs.mkdirSync(path.join(bundle, 'bin'));
    fs.mkdirSync(path.join(bundle, 'Frameworks'));
    fs.copyFileSync(shippedLctn, path.join(bundle, 'bin', 'lctn'));
    const library = path.join(bundle, 'Frameworks', 'libelectron_framework.so');
    if (host.copy) fs.copyFileSync(host.copy, library);
    if (host.bytes) fs.writeFileSync(library, host.bytes);
    // As the launcher names it: from its real location, before any resolving.
    const named = `${fs.realpathSync(bundle)}/bin/../Frameworks/libelectron_framework.so`;
    return { named, ...launch({ binary: path.join(bundle, 'bin', 'lctn'), preload: null, args: ['x'] }) };
  } finally {
    fs.rmSync(bundle, { recursive: true, force: true });
  }
}

// Whether the loader's cache knows a libnode of its own.
function systemLibnode() {
  const cache = spawnSync('/sbin/ldconfig', ['-p'], { encoding: 'utf8' });
  return cache.status === 0 && /\blibnode\.so\.\d+\b/.test(cache.stdout);
}

// Statuses the launcher keeps for itself: a missing host must not look like
// running out of memory (127), which is what the dynamic loader would answer.
const hostProblems = [
  { name: 'no host library', host: {}, problem: /No such file or directory/ },
  { name: 'a host library that is not a library', host: { bytes: 'not a library\n' }, problem: /invalid ELF header|too short/ },
  { name: 'a library without ElectronMain', host: { copy: sandboxCheck }, problem: /lacks ElectronMain/ },
  // The shipped host without the runtime library beside it.
  {
    name: 'a host whose runtime library is missing',
    host: { copy: path.join(build, 'launcher', 'Frameworks', 'libelectron_framework.so') },
    problem: /libnode\.so\.\d+: cannot open shared object file/,
    skip: systemLibnode() && 'a libnode is installed system-wide, where the loader finds it for any host',
  },
];
for (const { name, host, problem, skip } of hostProblems) {
  test(`with ${name} in Frameworks, the launcher says so on standard error and exits 126, never 127`, (t) => {
    if (skip) return t.skip(skip);
    const run = launchInBundle(host);
    assert.equal(run.signal, null);
    assert.equal(run.status, 126);
    assert.equal(run.stdout, '');
    assert.ok(run.stderr.startsWith(`lctn: cannot load its host library ${run.named}: `), run.stderr);
    assert.match(run.stderr, problem);
    assert.ok(run.stderr.endsWith('\n'));
  });
}

for (const { name, run, check, skip } of cases) {
  test(name, (t) => {
    if (skip) return t.skip(skip);
    check(launch(run));
  });
}
