'use strict';
// The application of the launcher's end-to-end tests and of its benchmark:
// its first argument names what to do, and what it saw is written as JSON to
// standard output or to the file named by LCTN_TEST_RESULT (for runs with
// output closed). Run as a plain script (node main.js ...) it reads its
// arguments after the script's name.
const fs = require('node:fs');
const path = require('node:path');

const marked = process.argv[1] === '--lctn-command' && process.argv[2] === '--';
const typed = process.argv.slice(marked ? 3 : 2);
const [mode, ...rest] = typed;

function result(value) {
  const text = `${JSON.stringify(value)}\n`;
  if (process.env.LCTN_TEST_RESULT) fs.writeFileSync(process.env.LCTN_TEST_RESULT, text);
  else process.stdout.write(text);
}

const modes = {
  // What the runtime made of the process and its arguments.
  seen() {
    let inspectorUrl = null;
    try {
      inspectorUrl = require('node:inspector').url() ?? null;
    } catch {
      inspectorUrl = 'no inspector';
    }
    result({
      argv: process.argv,
      argv0: process.argv0,
      execArgv: process.execArgv,
      execPath: process.execPath,
      mainIsEntry: require.main === module,
      environment: { ELECTRON_RUN_AS_NODE: process.env.ELECTRON_RUN_AS_NODE ?? null, NODE_OPTIONS: process.env.NODE_OPTIONS ?? null },
      bundle: process.mainBundle,
      node: process.versions.node,
      inspectorUrl,
      heapLimit: require('node:v8').getHeapStatistics().heap_size_limit,
      globalPaths: require('node:module').globalPaths,
    });
  },
  'exit-code'([status]) {
    process.exitCode = Number(status);
    setTimeout(() => result({ ranToTheEnd: true }), 1);
  },
  exit([status]) {
    setTimeout(() => {
      process.exit(Number(status));
    }, 1);
    setTimeout(() => result({ ranAfterExit: true }), 50);
  },
  'exit-now'([status]) {
    process.exit(Number(status));
  },
  throw() {
    throw new Error('thrown by the application');
  },
  'throw-later'() {
    setTimeout(() => {
      throw new Error('thrown from a timer');
    }, 1);
  },
  reject() {
    Promise.reject(new Error('rejected by the application'));
  },
  'exit-listener'([status]) {
    process.on('exit', (code) => result({ exitCode: code }));
    process.exitCode = Number(status);
  },
  // Waits for a signal: "handled" answers it, anything else leaves it to the default.
  wait([how]) {
    if (how === 'handled') {
      process.on('SIGTERM', () => {
        result({ caught: 'SIGTERM' });
        process.exitCode = 3;
        clearInterval(timer);
      });
    }
    const timer = setInterval(() => {}, 1000);
    process.stdout.write('waiting\n');
  },
  descriptors() {
    result([0, 1, 2].map((fd) => {
      const status = fs.fstatSync(fd);
      return { fd, path: fs.readlinkSync(`/proc/self/fd/${fd}`), characterDevice: status.isCharacterDevice() };
    }));
    // Writing to a repaired descriptor must not fail the application.
    process.stdout.write('to standard output\n');
    process.stderr.write('to standard error\n');
  },
  crypto() {
    const crypto = require('node:crypto');
    const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const signature = crypto.sign('sha256', Buffer.from('abc'), privateKey);
    const key = crypto.randomBytes(32);
    const iv = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', key, iv);
    const sealed = Buffer.concat([cipher.update('plain text'), cipher.final()]);
    const tag = cipher.getAuthTag();
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, iv).setAuthTag(tag);
    const opened = Buffer.concat([decipher.update(sealed), decipher.final()]).toString();
    crypto.webcrypto.subtle.digest('SHA-256', Buffer.from('abc')).then((digest) => {
      result({
        sha256: crypto.createHash('sha256').update('abc').digest('hex'),
        subtle: Buffer.from(digest).toString('hex'),
        random: crypto.randomBytes(16).length,
        uuid: /^[0-9a-f-]{36}$/.test(crypto.randomUUID()),
        verified: crypto.verify('sha256', Buffer.from('abc'), publicKey, signature),
        opened,
        tlsContext: typeof require('node:tls').createSecureContext().context,
      });
    });
  },
  // A TLS handshake over loopback with the key and certificate files given.
  tls([keyFile, certFile]) {
    const tls = require('node:tls');
    const key = fs.readFileSync(keyFile);
    const cert = fs.readFileSync(certFile);
    const server = tls.createServer({ key, cert }, (socket) => socket.end('pong'));
    server.listen(0, '127.0.0.1', () => {
      const client = tls.connect({ port: server.address().port, host: '127.0.0.1', servername: 'localhost', ca: cert }, () => {
        let echoed = '';
        client.on('data', (data) => (echoed += data));
        client.on('end', () => {
          result({ authorized: client.authorized, echoed, protocol: client.getProtocol() });
          server.close();
        });
      });
    });
  },
  fork(args) {
    const { fork } = require('node:child_process');
    const child = fork(path.join(__dirname, 'child.js'), args);
    child.on('message', (message) => {
      result({ child: message });
      child.disconnect();
    });
    child.on('exit', (code) => {
      if (code !== 0) process.exitCode = 10 + code;
    });
  },
  'fork-with-options'() {
    const { fork } = require('node:child_process');
    try {
      fork(path.join(__dirname, 'child.js'), [], { execArgv: ['--inspect'] });
      result({ refused: false });
    } catch (error) {
      result({ refused: true, code: error.code, name: error.name });
    }
  },
  'spawn-self'(args) {
    const { spawnSync } = require('node:child_process');
    const child = spawnSync(process.execPath, ['seen', ...args], { encoding: 'utf8' });
    result({ status: child.status, seen: JSON.parse(child.stdout) });
  },
  worker() {
    const { Worker } = require('node:worker_threads');
    const worker = new Worker('require("node:worker_threads").parentPort.postMessage(6 * 7)', { eval: true });
    worker.on('message', (answer) => result({ answer }));
  },
  // One line as soon as the application runs (with stageglass loaded first
  // when asked), then alive until standard input ends, so that its memory
  // can be read.
  'first-line'([what]) {
    if (what === 'addon') require('stageglass');
    process.stdout.write('first line\n');
    process.stdin.resume();
  },
  addon() {
    const stageglass = require('stageglass');
    result({ exports: Object.keys(stageglass).sort(), uuid: stageglass.volumeUuidOf(rest[0]) });
  },
};

if (!Object.hasOwn(modes, mode)) {
  process.stderr.write(`unknown mode ${JSON.stringify(mode)}\n`);
  process.exitCode = 64;
} else {
  modes[mode](rest);
}
