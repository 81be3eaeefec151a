'use strict';
// Memory running out inside an export never ends the process: each call
// answers with the failure its callers already handle (its TypeError, a
// rejection, null) and leaves nothing half done.
//
// Each case runs in a child that builds its large input first, then waits
// while this process lowers the child's address-space limit to what it
// already uses plus a share of the input's size, chosen so that the copies
// the call makes cannot all fit. The limit is applied with prlimit, on the
// running child, so that building the input itself is never what fails.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root, underSanitizer } = require('./helpers');

const prlimit = spawnSync('prlimit', ['--version']).status === 0;
const skipReason = !prlimit
  ? 'needs prlimit (util-linux) to lower a running child\'s memory limit'
  : underSanitizer
    ? 'the sanitizer reserves address space far beyond any limit these cases set'
    : null;

// Runs `prepare` (which builds the inputs) and awaits `ready` (source of an
// async step, such as a page's load), limits the child to what it then uses
// plus `margin` bytes, then runs `act`; resolves with the child's status and
// its last JSON line. `env` adds to the child's environment.
function underLimit({ prepare, ready = '', act, margin, env = {} }) {
  const source = `
    const fs = require('node:fs');
    ${prepare}
    (async () => {
      ${ready}
      // The buffers the inputs were built from are given back by the
      // collector's own threads, some time after the collection: the limit
      // is taken once they are gone, or their room would count as room the
      // call may use.
      for (;;) {
        globalThis.gc();
        if (process.memoryUsage().arrayBuffers < (1 << 20)) break;
        await new Promise((resolve) => setImmediate(resolve));
      }
      // On a busy machine the address space can still shrink after that
      // count has dropped (seen as room enough for a path's 300 MB copy
      // under a limit meant to leave 150 MB): the limit is taken once it has
      // stopped shrinking over a few collections.
      const mapped = () => Number(/VmSize:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
      for (let last = mapped(), steady = 0; steady < 3;) {
        globalThis.gc();
        await new Promise((resolve) => setTimeout(resolve, 1));
        const now = mapped();
        steady = now < last ? 0 : steady + 1;
        last = now;
      }
      process.stdout.write(JSON.stringify({ ready: process.pid }) + '\\n');
      fs.readSync(0, Buffer.alloc(1));
      const answer = await (async () => {
        ${act}
      })();
      process.stdout.write(JSON.stringify(answer) + '\\n');
    })();
  `;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', '-e', source], {
      cwd: root,
      // One malloc arena: each worker thread would otherwise reserve one of
      // its own out of the little room the limit leaves.
      env: { ...process.env, MALLOC_ARENA_MAX: '1', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let limited = false;
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (limited || !stdout.includes('\n')) return;
      limited = true;
      const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
      const vm = Number(/VmSize:\s+(\d+) kB/.exec(status)[1]) * 1024;
      const limit = Math.floor(vm + margin);
      const set = spawnSync('prlimit', ['--pid', String(child.pid), `--as=${limit}`]);
      if (set.status !== 0) {
        child.kill();
        reject(new Error(`prlimit failed: ${set.stderr}`));
        return;
      }
      child.stdin.end('g');
    });
    child.on('error', reject);
    child.on('close', (status, signal) => {
      const lines = stdout.trim().split('\n');
      let json;
      try {
        json = JSON.parse(lines[lines.length - 1]);
      } catch {
        json = undefined;
      }
      resolve({ status, signal, stderr, json });
    });
  });
}

// Source text for a flat one-byte string: `length` times `fill`, then
// `tail`. Made whole at once, so that nothing has to flatten it later, under
// the limit.
const flatString = (length, fill, tail = '') =>
  `((b) => (b.write(${JSON.stringify(tail)}, ${length}, 'latin1'), b.toString('latin1')))` +
  `(Buffer.alloc(${length + tail.length}, '${fill}'))`;

const million = 1_000_000;

test('memory running out inside an export leaves the process running', { skip: skipReason ?? false }, async (t) => {
  await t.test('create with a 300M-character keys text refuses with its argument message and makes no player', async () => {
    const size = 300 * million;
    const { status, signal, stderr, json } = await underLimit({
      prepare: `
        const kit = require('stageglass/testkit');
        kit.setBundleIdentifier('org.example.memory');
        const sg = require('stageglass');
        const win = kit.openWindow({ width: 800, height: 600 });
        const keys = ${flatString(size, ' ', '{"plain":{},"primary":{}}')};
        const before = kit.webViews().length;
      `,
      act: `
        try {
          sg.create(win.handle, '<p>x</p>', [0, 0, 10, 10], () => {}, false, keys, '/Applications');
          return { created: true };
        } catch (e) {
          return { name: e.name, message: e.message, madeViews: kit.webViews().length - before };
        }
      `,
      // Room for the keys' UTF-8 copy, not for the user script built from it.
      margin: size * 1.5,
    });
    assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
    assert.deepEqual(json, {
      name: 'TypeError',
      message: "Expected native window handle, HTML, frame, callback, whether it is veiled, the show's keys and the " +
        "browsers' folder on the main thread",
      madeViews: 0,
    });
  });

  // Two paths of 100M characters each. With room for less than their two
  // copies, reading them fails; with room for the copies but not for the
  // error message that names both, building the rejection fails. Either way
  // the promise rejects with the out-of-memory error, never the usage
  // message that would blame the caller.
  const size = 100 * million;
  for (const { label, margin } of [
    { label: 'reading the paths', margin: size * 1.5 },
    { label: 'building the rejection', margin: size * 2.5 },
  ]) {
    await t.test(`renameNoReplace with two 100M-character paths, memory running out ${label}`, async () => {
      const { status, signal, stderr, json } = await underLimit({
        prepare: `
          const sg = require('stageglass');
          const source = ${flatString(size, 's')};
          const dest = ${flatString(size, 'd')};
          // The worker threads and their stacks exist before the limit.
          globalThis.warmUp = sg.renameNoReplace('/nonexistent/a', '/nonexistent/b').catch(() => {});
        `,
        act: `
          await globalThis.warmUp;
          try {
            await sg.renameNoReplace(source, dest);
            return { resolved: true };
          } catch (e) {
            return { name: e.name, message: e.message, code: e.code ?? null };
          }
        `,
        margin,
      });
      assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
      assert.deepEqual(json, { name: 'Error', message: 'Out of memory', code: 'ENOMEM' });
    });
  }

  await t.test('volumeUuidOf with a path too large to copy throws the out-of-memory error, not its usage message', async () => {
    const size = 300 * million;
    const { status, signal, stderr, json } = await underLimit({
      prepare: `
        const sg = require('stageglass');
        const folder = ${flatString(size, 'v')};
      `,
      act: `
        try {
          return { answered: sg.volumeUuidOf(folder) };
        } catch (e) {
          return { name: e.name, message: e.message, code: e.code ?? null };
        }
      `,
      // Less than the path's one copy.
      margin: size / 2,
    });
    assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
    assert.deepEqual(json, { name: 'Error', message: 'Out of memory', code: 'ENOMEM' });
  });

  for (const name of ['folderStandingsBySecond', 'folderLocationsBySecond']) {
    await t.test(`${name} with 10M elements rejects with the out-of-memory error`, async () => {
      const count = 10 * million;
      const { status, signal, stderr, json } = await underLimit({
        prepare: `
          const sg = require('stageglass');
          const folders = new Array(${count}).fill(0);
        `,
        act: `
          try {
            const answer = await sg.${name}(folders);
            return { resolved: answer.length };
          } catch (e) {
            return { name: e.name, message: e.message, code: e.code ?? null };
          }
        `,
        // Far less than one native record per element.
        margin: count * 16,
      });
      assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
      assert.deepEqual(json, { name: 'Error', message: 'Out of memory', code: 'ENOMEM' });
    });
  }
});

test('forcedPreferences with a root-owned 1 GiB file answers without it', async (t) => {
  if (skipReason) return t.skip(skipReason);
  if (process.getuid() !== 0) return t.skip('needs root: only files that root owns are managed preferences');
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-memory-prefs-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const domain = path.join(base, 'managed', 'app');
  fs.mkdirSync(domain, { recursive: true, mode: 0o755 });
  fs.writeFileSync(path.join(domain, 'a.json'), JSON.stringify({ A: 1 }));
  // A sparse file: 1 GiB to whoever reads it, no room on the disk.
  const huge = path.join(domain, 'b.json');
  fs.writeFileSync(huge, '{"B":');
  fs.truncateSync(huge, 1024 ** 3);
  const { status, signal, stderr, json } = await underLimit({
    prepare: `
      const kit = require('stageglass/testkit');
      kit.setManagedPreferencesFolder(${JSON.stringify(path.join(base, 'managed'))});
      const sg = require('stageglass');
    `,
    act: `return { answer: sg.forcedPreferences('app', ['A', 'B']) };`,
    margin: 256 * 1024 * 1024,
  });
  assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
  assert.deepEqual(json, { answer: { A: 1 } }, 'the file beyond the size limit is not honoured; the other one is');
});

// Why the test kit's engine calls cannot be run out of memory here, or null:
// they need a display and the engine helper, besides what every case needs.
const engineSkip = (() => {
  if (skipReason) return skipReason;
  const { displayMissing } = require('../../fixtures/engine-display');
  const missing = displayMissing();
  if (missing) return missing;
  const helper = path.join(require('../../build-folder'), 'stageglass-engine');
  if (!fs.existsSync(helper)) return `the engine helper is not built (${helper})`;
  return null;
})();

// Each case: a loaded page on the real engine, the call's large input built
// before the limit, and the room left (by default room for the input's
// copy, not for the message made from it). What a case expects of the call
// is the out-of-memory error; of an evaluation after it, an answer (by
// default) or the page's end: memory running out while the engine's answer
// was read ends the helper, since a message read on the way may be lost.
const sixty = 60 * million;
const engineCases = [
  { name: 'evaluate with a 60M-character source, memory running out reading it',
    input: flatString(sixty, ' ', '1'), call: 'kit.evaluate(id, input)', margin: sixty / 2 },
  { name: 'evaluate with a 60M-character source, memory running out making its message',
    input: flatString(sixty, ' ', '1'), call: 'kit.evaluate(id, input)' },
  { name: 'evaluate in a world with a 60M-character name, memory running out making its message',
    input: flatString(sixty, 'w'), call: 'kit.evaluate(id, "1", { world: input })' },
  { name: 'allowCertificate with a 60M-character certificate, memory running out making its message',
    input: flatString(sixty, 'A', '-----BEGIN CERTIFICATE-----'), call: 'kit.allowCertificate("127.0.0.1", input)' },
  { name: 'webView of a page whose state holds a 30M-character script, memory running out reading the answer',
    input: flatString(sixty / 2, ' ', '0'),
    // The state lists the script the player ran.
    prepare: 'player.cover(input);',
    call: 'kit.webView(id)',
    margin: sixty / 4,
    after: { name: 'Error', message: "the web view's content process is not running", code: null },
    ended: true },
];

test('memory running out inside a test kit call on the real engine leaves the process running', { skip: engineSkip ?? false }, async (t) => {
  const { startDisplay } = require('../../fixtures/engine-display');
  const { display } = await startDisplay();
  for (const { name, input, prepare = '', call, margin = sixty * 1.5, after = { value: 42 }, ended = false } of engineCases) {
    await t.test(name, async () => {
      const { status, signal, stderr, json } = await underLimit({
        prepare: `
          const kit = require('stageglass/testkit');
          kit.setBundleIdentifier('org.example.memory');
          const sg = require('stageglass');
          const win = kit.openWindow({ width: 320, height: 240 });
          const events = [];
          const player = sg.create(win.handle, '<!doctype html><iframe src="about:blank"></iframe>', [0, 0, 320, 240],
            (text) => events.push(JSON.parse(text).event), false, '{}', '');
          const [id] = kit.webViews();
          let input = ${input};
          ${prepare}
        `,
        // Loaded, and everything asked so far applied: the channel keeps order.
        ready: `
          while (!events.includes('loaded')) await new Promise((resolve) => setTimeout(resolve, 10));
          await kit.evaluate(id, '0');
        `,
        act: `
          const settle = async (run) => {
            try {
              const value = await run();
              return { value: typeof value === 'object' && value !== null ? Object.keys(value).length : value };
            } catch (e) {
              return { name: e.name, message: e.message, code: e.code ?? null };
            }
          };
          const answer = await settle(() => ${call});
          input = null;
          const after = await settle(() => kit.evaluate(id, '6 * 7'));
          player.close();
          return { answer, after, ended: events.includes('terminated') };
        `,
        margin,
        env: { DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit' },
      });
      assert.equal(status, 0, `exit ${status} ${signal ?? ''}: ${stderr.slice(-400)}`);
      assert.deepEqual(json, { answer: { name: 'Error', message: 'Out of memory', code: 'ENOMEM' }, after, ended });
    });
  }
});
