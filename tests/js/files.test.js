'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const sg = require('stageglass');
const testkit = require('stageglass/testkit');
const { runIsolated } = require('./helpers');

const { errno } = os.constants;

// The system library's descriptions, as the messages carry them.
const describe = {
  ENOENT: 'No such file or directory',
  EEXIST: 'File exists',
  ENOTDIR: 'Not a directory',
  EINVAL: 'Invalid argument',
  ENAMETOOLONG: 'File name too long',
  ELOOP: 'Too many levels of symbolic links',
  EXDEV: 'Invalid cross-device link',
  EROFS: 'Read-only file system',
  EBUSY: 'Device or resource busy',
};

function scratch(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-files-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function write(file, text) {
  fs.writeFileSync(file, text);
  return file;
}

async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  return assert.fail('the promise resolved');
}

// Checks everything a rejection carries against what the caller passed. The
// description is the real number's, even when the code is EUNKNOWN.
function assertRejection(error, { code, number, description, syscall, action, path: from, dest }, label = code) {
  assert.ok(error instanceof Error, label);
  assert.equal(error.code, code, label);
  assert.ok(number > 0, `${label}: errno is positive`);
  assert.equal(error.errno, number, label);
  assert.equal(error.syscall, syscall, label);
  assert.equal(error.path, from, label);
  const tail = dest === undefined ? '' : ` -> '${dest}'`;
  assert.equal(error.message, `${code}: ${description ?? describe[code]}, ${action} '${from}'${tail}`, label);
  if (dest === undefined) assert.ok(!Object.hasOwn(error, 'dest'), `${label}: a one-path call has no dest`);
  else assert.equal(error.dest, dest, label);
}

test('refused arguments throw the usage message at once, with no code, and change nothing', async (t) => {
  const folder = scratch(t);
  const source = write(path.join(folder, 'source'), 'kept');
  const free = path.join(folder, 'free');
  const cases = [
    { call: () => sg.renameNoReplace(), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace(source), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace(source, ''), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace('', free), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace(source, 42), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace(source, `${free}\0tail`), message: 'renameNoReplace takes two paths' },
    { call: () => sg.renameNoReplace(Buffer.from(source), free), message: 'renameNoReplace takes two paths' },
    { call: () => sg.dataless(), message: 'dataless takes a path' },
    { call: () => sg.dataless(''), message: 'dataless takes a path' },
    { call: () => sg.dataless(42), message: 'dataless takes a path' },
    { call: () => sg.dataless(`${source}\0`), message: 'dataless takes a path' },
    { call: () => sg.dataless(new String(source)), message: 'dataless takes a path' },
    { call: () => sg.requestDownload(), message: 'requestDownload takes a path' },
    { call: () => sg.requestDownload(42), message: 'requestDownload takes a path' },
    { call: () => sg.requestDownload(''), message: 'requestDownload takes a path' },
    { call: () => sg.requestDownload(`\0${source}`), message: 'requestDownload takes a path' },
  ];
  for (const { call, message } of cases) {
    let thrown;
    assert.throws(call, (error) => {
      thrown = error;
      return true;
    });
    assert.ok(thrown instanceof TypeError, `${call}: ${thrown}`);
    assert.equal(thrown.message, message, `${call}`);
    assert.equal(thrown.code, undefined, `${call} throws no code`);
  }
  assert.equal(fs.readFileSync(source, 'utf8'), 'kept');
  assert.ok(!fs.existsSync(free));
});

test('renameNoReplace to a free name resolves undefined and moves the item, whatever its name', async (t) => {
  const folder = scratch(t);
  const names = ['plain', 'with spaces', `it's "quoted"`, 'ünïcødé ✓', '-dash', 'a'.repeat(255)];
  for (const name of names) {
    const source = write(path.join(folder, `from ${name}`.slice(0, 255)), `bytes of ${name}`);
    const destination = path.join(folder, name);
    assert.equal(await sg.renameNoReplace(source, destination), undefined);
    assert.ok(!fs.existsSync(source), `${name}: the source name is gone`);
    assert.equal(fs.readFileSync(destination, 'utf8'), `bytes of ${name}`);
  }
  const directory = path.join(folder, 'directory');
  fs.mkdirSync(directory);
  write(path.join(directory, 'inside'), 'inner');
  await sg.renameNoReplace(directory, path.join(folder, 'moved'));
  assert.equal(fs.readFileSync(path.join(folder, 'moved', 'inside'), 'utf8'), 'inner');
});

test('renameNoReplace never replaces an existing destination of any kind, and leaves both untouched', async (t) => {
  const folder = scratch(t);
  const destinations = {
    file: (at) => write(at, 'destination bytes'),
    directory: (at) => fs.mkdirSync(at),
    'dangling symbolic link': (at) => fs.symlinkSync(path.join(folder, 'nowhere'), at),
    'link to the source': (at) => fs.symlinkSync(path.join(folder, 'source file'), at),
  };
  for (const [kind, make] of Object.entries(destinations)) {
    const source = write(path.join(folder, 'source file'), 'source bytes');
    const destination = path.join(folder, `it's the "${kind}"`);
    make(destination);
    const before = fs.lstatSync(destination);
    const error = await failure(sg.renameNoReplace(source, destination));
    assertRejection(error, {
      code: 'EEXIST', number: errno.EEXIST, syscall: 'renamex_np', action: 'rename', path: source, dest: destination,
    });
    assert.equal(error.message.split(', ')[1].split(' ')[0], 'rename');
    assert.equal(fs.readFileSync(source, 'utf8'), 'source bytes', `${kind}: the source is unchanged`);
    const after = fs.lstatSync(destination);
    assert.equal(after.ino, before.ino, `${kind}: the destination is the same item`);
    assert.equal(after.mtimeMs, before.mtimeMs);
    if (kind === 'file') assert.equal(fs.readFileSync(destination, 'utf8'), 'destination bytes');
    fs.rmSync(destination, { recursive: true });
  }
});

test('failures reject with the code table name, the positive errno and the real description', async (t) => {
  const folder = scratch(t);
  const file = write(path.join(folder, 'file'), 'x');
  const missing = path.join(folder, `missing "one" it's`);
  const loop = path.join(folder, 'loop');
  fs.symlinkSync('loop', loop);
  fs.mkdirSync(path.join(folder, 'parent'));
  const tooLong = path.join(folder, 'n'.repeat(256));
  const stat = { syscall: 'stat', action: 'stat' };
  const rename = { syscall: 'renamex_np', action: 'rename' };
  const cases = [
    { name: 'dataless of a missing path', run: () => sg.dataless(missing), code: 'ENOENT', ...stat, path: missing },
    { name: 'dataless below a file', run: () => sg.dataless(`${file}/below`), code: 'ENOTDIR', ...stat, path: `${file}/below` },
    { name: 'dataless of a name too long', run: () => sg.dataless(tooLong), code: 'ENAMETOOLONG', ...stat, path: tooLong },
    // ELOOP is outside the table: the code is EUNKNOWN, the number and the description stay the real ones.
    { name: 'dataless of a link loop', run: () => sg.dataless(loop), code: 'EUNKNOWN', number: errno.ELOOP, description: describe.ELOOP, ...stat, path: loop },
    { name: 'rename of a missing source', run: () => sg.renameNoReplace(missing, `${file}.new`), code: 'ENOENT', ...rename, path: missing, dest: `${file}.new` },
    { name: 'rename into its own child', run: () => sg.renameNoReplace(path.join(folder, 'parent'), path.join(folder, 'parent', 'child')), code: 'EINVAL', ...rename, path: path.join(folder, 'parent'), dest: path.join(folder, 'parent', 'child') },
    { name: 'rename through a link loop', run: () => sg.renameNoReplace(file, `${loop}/x`), code: 'EUNKNOWN', number: errno.ELOOP, description: describe.ELOOP, ...rename, path: file, dest: `${loop}/x` },
  ];
  for (const { name, run, code, number, description, ...rest } of cases) {
    const error = await failure(run());
    assertRejection(error, { code, number: number ?? errno[code], description, ...rest }, name);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'x');
});

test('a one-path call given two arguments reads only the first', async (t) => {
  const folder = scratch(t);
  const file = write(path.join(folder, 'file'), 'x');
  const missing = path.join(folder, 'missing');
  assert.equal(await sg.dataless(file, 42), false);
  assert.equal(await sg.requestDownload(file, {}), false);
  const error = await failure(sg.dataless(missing, file));
  assert.equal(error.path, missing);
  assert.ok(!Object.hasOwn(error, 'dest'));
  assert.match(error.message, /, stat '[^']*missing'$/);
});

test('dataless and requestDownload answer from the cloud store, a symbolic link for its target', async (t) => {
  const folder = scratch(t);
  const local = write(path.join(folder, 'local file'), 'here');
  const placeholder = write(path.join(folder, `evicted "placeholder"`), '');
  const evictedFolder = path.join(folder, 'evicted folder');
  fs.mkdirSync(evictedFolder);
  fs.symlinkSync(path.basename(placeholder), path.join(folder, 'link to placeholder'));
  fs.symlinkSync(path.basename(local), path.join(folder, 'link to local'));
  fs.symlinkSync(folder, path.join(folder, 'link to folder'));
  const linkOnly = write(path.join(folder, 'marked through a link'), '');
  fs.symlinkSync(path.basename(linkOnly), path.join(folder, 'the link marked'));

  testkit.setDataless(placeholder, true);
  testkit.setDataless(evictedFolder, true);
  testkit.setDataless(path.join(folder, 'the link marked'), true);

  const cases = [
    { name: 'an ordinary local file', at: local, dataless: false },
    { name: 'a placeholder', at: placeholder, dataless: true },
    { name: 'a dataless folder', at: evictedFolder, dataless: true },
    { name: 'a link to a placeholder', at: path.join(folder, 'link to placeholder'), dataless: true },
    { name: 'a link to a local file', at: path.join(folder, 'link to local'), dataless: false },
    { name: 'a placeholder through a linked folder', at: path.join(folder, 'link to folder', path.basename(placeholder)), dataless: true },
    { name: 'a placeholder named with dot segments', at: path.join(evictedFolder, '..', path.basename(placeholder)), dataless: true },
    { name: 'the target of a link that was marked', at: linkOnly, dataless: true },
  ];
  for (const { name, at, dataless } of cases) {
    assert.equal(await sg.dataless(at), dataless, `dataless: ${name}`);
    const before = testkit.downloadRequests(at);
    assert.equal(await sg.requestDownload(at), dataless, `requestDownload: ${name}`);
    assert.equal(testkit.downloadRequests(at), before + (dataless ? 1 : 0), `the request reached the store: ${name}`);
  }

  // The download arriving: unmarked, the item is local again and a request is refused.
  testkit.setDataless(placeholder, false);
  assert.equal(await sg.dataless(placeholder), false);
  assert.equal(await sg.requestDownload(path.join(folder, 'link to placeholder')), false);

  // The mark belongs to the path: an item renamed away from it is local.
  await sg.renameNoReplace(evictedFolder, path.join(folder, 'renamed folder'));
  assert.equal(await sg.dataless(path.join(folder, 'renamed folder')), false);
});

test('requestDownload never rejects because of the item', async (t) => {
  const folder = scratch(t);
  const loop = path.join(folder, 'loop');
  fs.symlinkSync('loop', loop);
  for (const at of [path.join(folder, 'missing'), loop, `${write(path.join(folder, 'f'), '')}/below`, path.join(folder, 'n'.repeat(300))]) {
    assert.equal(await sg.requestDownload(at), false, at);
  }
});

test('many calls at once each settle once with their own answer while the store is marked', async (t) => {
  const folder = scratch(t);
  const files = Array.from({ length: 64 }, (_, i) => write(path.join(folder, `f${i}`), ''));
  const marked = new Set(files.filter((_, i) => i % 3 === 0));
  const pending = [];
  for (const file of files) {
    // Marks land on the main thread while earlier queries run on worker threads.
    if (marked.has(file)) testkit.setDataless(file, true);
    pending.push(sg.dataless(file), sg.requestDownload(file));
  }
  const answers = await Promise.all(pending);
  // Each file was marked, if at all, before its own calls were made.
  files.forEach((file, i) => {
    assert.equal(answers[2 * i], marked.has(file), `dataless ${file}`);
    assert.equal(answers[2 * i + 1], marked.has(file), `requestDownload ${file}`);
  });
});

test('setDataless checks its arguments and needs an item that exists', (t) => {
  const folder = scratch(t);
  for (const args of [[], [folder], [folder, 'yes'], ['', true], [42, true], [`${folder}\0`, true]]) {
    assert.throws(() => testkit.setDataless(...args), { name: 'TypeError', message: /^setDataless: takes/ });
  }
  assert.throws(() => testkit.setDataless(path.join(folder, 'missing'), true), {
    name: 'TypeError',
    message: `setDataless: cannot resolve '${path.join(folder, 'missing')}': No such file or directory`,
  });
  assert.throws(() => testkit.downloadRequests(1), { name: 'TypeError', message: /^downloadRequests: takes/ });
});

test('200 renames started at once onto one destination: exactly one wins, the rest reject with EEXIST', (t) => {
  const folder = scratch(t);
  const count = 200;
  const sources = Array.from({ length: count }, (_, i) => write(path.join(folder, `source ${i}`), `bytes of source ${i}`));
  const destination = path.join(folder, 'destination');
  // A pool as large as the batch, so that the renames really race on many threads at once.
  const { json, stderr } = runIsolated(`
    const sg = require('stageglass');
    const sources = ${JSON.stringify(sources)};
    Promise.allSettled(sources.map((source) => sg.renameNoReplace(source, ${JSON.stringify(destination)})))
      .then((results) => console.log(JSON.stringify(results.map((r) => r.status === 'fulfilled'
        ? { resolved: true, value: r.value === undefined ? 'undefined' : String(r.value) }
        : { resolved: false, code: r.reason.code, errno: r.reason.errno, syscall: r.reason.syscall, path: r.reason.path, dest: r.reason.dest }))));
  `, { env: { UV_THREADPOOL_SIZE: String(count) } });
  assert.ok(Array.isArray(json), stderr);
  assert.equal(json.length, count);
  const winners = json.flatMap((result, i) => (result.resolved ? [i] : []));
  assert.equal(winners.length, 1, `exactly one rename resolves, not ${winners.length}`);
  const [winner] = winners;
  assert.equal(json[winner].value, 'undefined');
  json.forEach((result, i) => {
    if (i === winner) return;
    assert.deepEqual(result, {
      resolved: false, code: 'EEXIST', errno: errno.EEXIST, syscall: 'renamex_np', path: sources[i], dest: destination,
    });
    assert.equal(fs.readFileSync(sources[i], 'utf8'), `bytes of source ${i}`, `source ${i} is untouched`);
  });
  assert.equal(fs.readFileSync(destination, 'utf8'), `bytes of source ${winner}`);
  assert.ok(!fs.existsSync(sources[winner]), "the winner's source name is gone");
  assert.equal(fs.readdirSync(folder).length, count, 'no file was lost or duplicated');
});

// Mounts a small tmpfs of our own on a fresh folder, when this process may;
// null otherwise. Unmounted and removed after the test.
function mountTmpfs(t, options = '') {
  const at = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-files-mount-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=1m,mode=0700${options}`, 'tmpfs', at], { stdio: 'pipe' });
  } catch {
    fs.rmdirSync(at);
    return null;
  }
  t.after(() => {
    execFileSync('umount', [at], { stdio: 'pipe' });
    fs.rmdirSync(at);
  });
  return at;
}

// Two writable folders on different file systems: our own tmpfs as root,
// else /dev/shm against the temporary folder when they differ.
function twoFileSystems(t) {
  const folder = scratch(t);
  const mounted = mountTmpfs(t);
  if (mounted) return { here: folder, there: mounted };
  try {
    if (fs.statSync('/dev/shm').dev === fs.statSync(folder).dev) return null;
    const there = fs.mkdtempSync('/dev/shm/stageglass-files-');
    t.after(() => fs.rmSync(there, { recursive: true, force: true }));
    return { here: folder, there };
  } catch {
    return null;
  }
}

test('renameNoReplace across two file systems rejects with EXDEV and moves nothing', async (t) => {
  const pair = twoFileSystems(t);
  if (!pair) return t.skip('no second file system: mounting a tmpfs needs root, and /dev/shm is on the same one');
  for (const [from, to] of [[pair.here, pair.there], [pair.there, pair.here]]) {
    const source = write(path.join(from, 'source'), 'stays');
    const destination = path.join(to, 'destination');
    assertRejection(await failure(sg.renameNoReplace(source, destination)), {
      code: 'EXDEV', number: errno.EXDEV, syscall: 'renamex_np', action: 'rename', path: source, dest: destination,
    });
    assert.equal(fs.readFileSync(source, 'utf8'), 'stays');
    assert.ok(!fs.existsSync(destination));
  }
});

test('renameNoReplace on a read-only file system and of a mount point rejects with EROFS and EBUSY', async (t) => {
  const folder = scratch(t);
  const readOnly = mountTmpfs(t, ',ro');
  if (!readOnly) return t.skip('mounting a tmpfs needs root');
  const rename = { syscall: 'renamex_np', action: 'rename' };
  const cases = [
    { code: 'EROFS', path: path.join(readOnly, 'a'), dest: path.join(readOnly, 'b') },
    { code: 'EBUSY', path: readOnly, dest: path.join(folder, 'moved mount') },
  ];
  for (const { code, ...paths } of cases) {
    assertRejection(await failure(sg.renameNoReplace(paths.path, paths.dest)), { code, number: errno[code], ...rename, ...paths });
  }
  assert.ok(!fs.existsSync(path.join(folder, 'moved mount')));
});
