'use strict';
// volumeUuidOf: the UUID of the volume that holds a path.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const stageglass = require('stageglass');
const { runIsolated } = require('./helpers');
const { Images, whyNoImages, randomUuid, systemText } = require('../../fixtures/volume-images');

const { volumeUuidOf } = stageglass;

function thrown(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

test('volumeUuidOf refuses anything but a non-empty path without NUL', () => {
  const cases = [[], [42], [''], ['/tmp\0/x'], [null], [undefined], [{ toString: () => '/' }]];
  for (const args of cases) {
    const error = thrown(() => volumeUuidOf(...args));
    assert.equal(error.name, 'TypeError', `for ${JSON.stringify(args)}`);
    assert.equal(error.message, "volumeUuidOf takes a folder's path");
    assert.equal(error.code, undefined);
  }
});

test('volumeUuidOf reads only its first argument', () => {
  assert.equal(volumeUuidOf('/proc', 42, {}), volumeUuidOf('/proc'));
});

test('volumeUuidOf throws volume errors with a short code and the system text', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-uuid-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.writeFileSync(path.join(folder, 'file'), '');
  fs.symlinkSync('b', path.join(folder, 'a'));
  fs.symlinkSync('a', path.join(folder, 'b'));

  const cases = [
    { behaviour: 'a missing path is ENOENT', target: path.join(folder, 'missing'), code: 'ENOENT', errno: 2 },
    { behaviour: 'a file as a folder is ENOTDIR', target: path.join(folder, 'file', 'x'), code: 'ENOTDIR', errno: 20 },
    // ELOOP is not in the short table: the code falls back, the text stays true.
    { behaviour: 'a symbolic-link loop is EIO with its own text', target: path.join(folder, 'a'), code: 'EIO', errno: 40 },
  ];
  for (const { behaviour, target, code, errno } of cases) {
    await t.test(behaviour, () => {
      const error = thrown(() => volumeUuidOf(target));
      assert.equal(Object.getPrototypeOf(error), Error.prototype);
      assert.equal(error.message, `Couldn't find the volume of a folder: ${systemText(errno)}`);
      assert.equal(error.code, code);
      assert.deepEqual(Object.keys(error), ['code'], 'no property but the code');
    });
  }
});

test('volumeUuidOf answers EACCES for a folder the caller may not search', (t) => {
  if (process.getuid() !== 0) return t.skip('needs root to become another user');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-uuid-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.chmodSync(folder, 0o700);
  const { json, stderr } = runIsolated(`
    const { volumeUuidOf } = require('stageglass');
    process.setgid(65534); process.setuid(65534);
    try { volumeUuidOf(${JSON.stringify(path.join(folder, 'x'))}); console.log('null'); }
    catch (e) { console.log(JSON.stringify({ message: e.message, code: e.code })); }
  `);
  assert.ok(json, stderr);
  assert.deepEqual(json, { message: `Couldn't find the volume of a folder: ${systemText(13)}`, code: 'EACCES' });
});

test('volumeUuidOf answers null for a file system without a UUID', () => {
  assert.equal(volumeUuidOf('/proc'), null);
  assert.equal(volumeUuidOf('/proc/self/status'), null);
});

test('volumeUuidOf on mounted ext4 images', async (t) => {
  const why = whyNoImages();
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());

  await t.test('gives the UUID as 32 lowercase digits, a first byte 0x0a as "0a"', () => {
    const uuid = randomUuid(0x0a);
    const point = images.mount(images.make(uuid));
    fs.mkdirSync(path.join(point, 'folder'));
    fs.writeFileSync(path.join(point, 'folder', 'file'), 'x');
    const answer = volumeUuidOf(path.join(point, 'folder'));
    assert.match(answer, /^0a[0-9a-f]{30}$/);
    assert.equal(answer, uuid);
    assert.equal(volumeUuidOf(point), uuid);
    assert.equal(volumeUuidOf(path.join(point, 'folder', 'file')), uuid, 'a file answers as its folder');
  });

  await t.test('follows a symbolic link to the volume it leads to', () => {
    const uuid = randomUuid();
    const point = images.mount(images.make(uuid));
    const link = path.join(images.folder, `link-${uuid}`);
    fs.symlinkSync(point, link);
    assert.equal(volumeUuidOf(link), uuid);
  });

  await t.test('answers null for an all-zero UUID', () => {
    const point = images.mount(images.make('null'));
    assert.equal(volumeUuidOf(point), null);
  });

  await t.test('a folder the caller may read answers under a top folder it may not; an unreadable top folder throws the UUID error', () => {
    const uuid = randomUuid();
    const point = images.mount(images.make(uuid));
    fs.mkdirSync(path.join(point, 'open'), { mode: 0o755 });
    fs.chmodSync(images.folder, 0o711);
    fs.chmodSync(point, 0o711); // searchable, not readable
    const { json, stderr } = runIsolated(`
      const { volumeUuidOf } = require('stageglass');
      process.setgid(65534); process.setuid(65534);
      const ask = (p) => { try { return volumeUuidOf(p); } catch (e) { return { message: e.message, code: e.code }; } };
      console.log(JSON.stringify([ask(${JSON.stringify(path.join(point, 'open'))}), ask(${JSON.stringify(point)})]));
    `);
    assert.ok(json, stderr);
    assert.deepEqual(json, [uuid, { message: `Couldn't read a volume's UUID: ${systemText(13)}`, code: 'EACCES' }]);
  });

  await t.test('finds the volume of a mount point whose name needs escaping', () => {
    const uuid = randomUuid();
    const point = images.mount(images.make(uuid), images.point('tab\tand blank \\ back'));
    assert.equal(volumeUuidOf(point), uuid);
  });
});

test('the image helper still unmounts and removes an image whose unmount failed', (t) => {
  const why = whyNoImages();
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const point = images.mount(images.make(randomUuid()));
  const held = fs.openSync(point, 'r'); // keeps the file system busy
  try {
    assert.throws(() => images.unmount(point), /busy/i);
  } finally {
    fs.closeSync(held);
  }
  images.cleanup();
  const points = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n').map((line) => line.split(' ')[4]);
  assert.ok(!points.includes(point.replaceAll(' ', '\\040')), `${point} is still mounted`);
  assert.ok(!fs.existsSync(images.folder), 'the image folder is removed');
});
