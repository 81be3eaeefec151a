'use strict';
// volumeUuidOf and the folder lookups on the file systems folders are kept
// on (ext4, xfs, btrfs with subvolumes and snapshots, an overlay, bind and
// double mounts), and under the faults that must never make a folder "gone"
// or hold a lookup up: a failing device, a covered mount, a FUSE mount that
// never answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const stageglass = require('stageglass');
const { Images, whyNoImages, kernelHas, randomUuid, identityOf } = require('../../fixtures/volume-images');
const { shim, allocations, runUnderShim } = require('../shim/failcall');
const { toolEnvironment } = require('./helpers');

const { folderStandingsBySecond, folderLocationsBySecond, volumeUuidOf } = stageglass;

const toolEnv = toolEnvironment();
const tool = (command, args) => execFileSync(command, args, { encoding: 'utf8', env: toolEnv, stdio: ['ignore', 'pipe', 'pipe'] }).trim();

// Both lookups, which must agree on every standing; the locations.
async function lookUp(folders) {
  const [standings, locations] = await Promise.all([folderStandingsBySecond(folders), folderLocationsBySecond(folders)]);
  assert.deepEqual(standings, locations.map((location) => location.standing), 'the two lookups agree');
  return locations;
}

const present = (where, inTrash = false) => ({ standing: 'present', path: where, inTrash });

for (const type of ['ext4', 'xfs', 'btrfs']) {
  test(`on ${type}, a folder is found again by its volume's UUID as users see it, renamed, moved, trashed and deleted`, async (t) => {
    const why = whyNoImages(type);
    if (why) return t.skip(why);
    const images = new Images();
    t.after(() => images.cleanup());

    const uuid = randomUuid();
    const point = images.mount(images.make(uuid, { type }));
    const at = (...names) => path.join(point, ...names);
    fs.mkdirSync(at('first'));
    fs.writeFileSync(at('first', 'file'), 'x');
    assert.equal(volumeUuidOf(point), uuid);
    assert.equal(volumeUuidOf(at('first')), uuid);
    assert.equal(volumeUuidOf(at('first', 'file')), uuid, 'a file answers as its folder');
    assert.equal(tool('findmnt', ['-n', '-o', 'UUID', point]).replaceAll('-', ''), uuid, 'the UUID findmnt shows');

    const folder = identityOf(at('first'), uuid);
    assert.deepEqual(await lookUp([folder]), [present(at('first'))]);
    fs.mkdirSync(at('deeper'));
    fs.renameSync(at('first'), at('deeper', 'moved'));
    assert.deepEqual(await lookUp([folder]), [present(at('deeper', 'moved'))]);
    const trash = at(`.Trash-${process.getuid()}`, 'files');
    fs.mkdirSync(trash, { recursive: true });
    fs.renameSync(at('deeper', 'moved'), path.join(trash, 'moved'));
    assert.deepEqual(await lookUp([folder]), [present(path.join(trash, 'moved'), true)]);
    fs.rmSync(path.join(trash, 'moved'), { recursive: true });
    assert.deepEqual(await lookUp([folder]), [{ standing: 'gone' }]);
  });
}

test('without the privileges its file system needs, a folder is unknown; xfs alone needs CAP_SYS_ADMIN', async (t) => {
  const why = whyNoImages('ext4') ?? whyNoImages('xfs');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const folders = {};
  for (const type of ['ext4', 'xfs']) {
    const uuid = randomUuid();
    const point = images.mount(images.make(uuid, { type }));
    fs.mkdirSync(path.join(point, 'kept'));
    folders[type] = identityOf(path.join(point, 'kept'), uuid);
  }
  const cases = [
    { dropped: 'sys_admin', answers: ['present', 'unknown'] },
    { dropped: 'dac_read_search', answers: ['unknown', 'unknown'] },
  ];
  for (const { dropped, answers } of cases) {
    const result = spawnSync('setpriv', [
      `--inh-caps=-${dropped}`, `--bounding-set=-${dropped}`, process.execPath, '-e', `
        require('stageglass').folderStandingsBySecond(${JSON.stringify([folders.ext4, folders.xfs])})
          .then((answers) => console.log(JSON.stringify(answers)));`,
    ], { cwd: path.join(__dirname, '..', '..'), encoding: 'utf8' });
    if (result.error) return t.skip(`setpriv cannot run here: ${result.error.message}`);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), answers, `without ${dropped}`);
  }
});

test('on btrfs, the top level answers the file system\'s UUID and every other subvolume its own; a snapshot\'s copy is never its original', async (t) => {
  const why = whyNoImages('btrfs');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const uuid = randomUuid();
  const point = images.mount(images.make(uuid, { type: 'btrfs' }));
  const at = (...names) => path.join(point, ...names);
  tool('btrfs', ['subvolume', 'create', at('sub')]);
  fs.mkdirSync(at('sub', 'kept'));
  fs.mkdirSync(at('sub', 'removed'));
  tool('btrfs', ['subvolume', 'snapshot', at('sub'), at('snap')]);
  fs.mkdirSync(at('top'));

  const shown = (folder) => tool('btrfs', ['subvolume', 'show', folder]).match(/^\s*UUID:\s*(\S+)/m)[1].replaceAll('-', '');
  const sub = volumeUuidOf(at('sub', 'kept'));
  const snap = volumeUuidOf(at('snap', 'kept'));
  assert.equal(volumeUuidOf(at('top')), uuid);
  assert.equal(sub, shown(at('sub')));
  assert.equal(snap, shown(at('snap')));
  assert.equal(new Set([uuid, sub, snap]).size, 3);
  const unprivileged = spawnSync('setpriv', ['--inh-caps=-all', '--bounding-set=-all', process.execPath, '-e', `
    const { volumeUuidOf } = require('stageglass');
    console.log(JSON.stringify(${JSON.stringify([at('top'), at('sub', 'kept'), at('snap', 'kept')])}.map((p) => volumeUuidOf(p))));`,
  ], { cwd: path.join(__dirname, '..', '..'), encoding: 'utf8' });
  if (!unprivileged.error) {
    assert.equal(unprivileged.status, 0, unprivileged.stderr);
    assert.deepEqual(JSON.parse(unprivileged.stdout), [uuid, sub, snap], 'the same without any capability');
  }

  const original = identityOf(at('sub', 'kept'), sub);
  const copy = identityOf(at('snap', 'kept'), snap);
  assert.equal(copy.ino, original.ino, 'a snapshot copies inode numbers');
  assert.equal(copy.born, original.born, 'and birth times');
  const removed = identityOf(at('sub', 'removed'), sub);
  const removedCopy = identityOf(at('snap', 'removed'), snap);
  const onTop = identityOf(at('top'), uuid);
  assert.deepEqual(await lookUp([original, copy, onTop]), [present(at('sub', 'kept')), present(at('snap', 'kept')), present(at('top'))]);

  fs.rmdirSync(at('sub', 'removed'));
  assert.deepEqual(await lookUp([removed, removedCopy]), [{ standing: 'gone' }, present(at('snap', 'removed'))]);

  await t.test('a subvolume mounted on its own elsewhere is the same volume, not a second one', async () => {
    const alone = images.mountOther(['-t', 'btrfs', '-o', 'subvol=/sub', images.mounted[0].device]);
    assert.equal(volumeUuidOf(alone), sub);
    const [answer] = await lookUp([original]);
    assert.equal(answer.standing, 'present');
    assert.ok([at('sub', 'kept'), path.join(alone, 'kept')].includes(answer.path), answer.path);
  });
});

test('a copy of a btrfs image mounted beside its original answers the UUID on its disk, so the UUID is ambiguous', async (t) => {
  const why = whyNoImages('btrfs');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const uuid = randomUuid();
  const image = images.make(uuid, { type: 'btrfs' });
  const original = images.mount(image);
  fs.mkdirSync(path.join(original, 'kept'));
  const folder = identityOf(path.join(original, 'kept'), uuid);
  images.unmount(original);
  const copy = path.join(images.folder, 'copy.btrfs');
  fs.copyFileSync(image, copy);
  images.types.set(copy, 'btrfs');
  const first = images.mount(image);
  let second;
  try {
    second = images.mount(copy);
  } catch (error) {
    return t.skip(`this kernel does not mount a copy of a mounted btrfs file system: ${error.stderr ?? error.message}`);
  }
  assert.equal(volumeUuidOf(first), uuid);
  assert.equal(volumeUuidOf(second), uuid);
  assert.deepEqual(await lookUp([folder]), [{ standing: 'unknown' }]);
  images.unmount(second);
  assert.deepEqual(await lookUp([folder]), [present(path.join(first, 'kept'))]);
});

test('on erofs, the UUID blkid shows is answered, and its folders, which keep no birth time, are unknown', async (t) => {
  const why = whyNoImages('erofs');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const source = images.point('erofs source');
  fs.mkdirSync(path.join(source, 'kept'));
  fs.writeFileSync(path.join(source, 'kept', 'file'), 'x');
  const uuid = randomUuid();
  const point = images.mount(images.make(uuid, { type: 'erofs', from: source }));
  const { device } = images.mounted.at(-1);
  // Probed afresh (-p): blkid's cache may still hold what another image on
  // the same loop device had a moment ago.
  assert.equal(tool('blkid', ['-p', '-o', 'value', '-s', 'UUID', device]).replaceAll('-', ''), uuid, 'the UUID blkid shows');
  assert.equal(volumeUuidOf(point), uuid);
  assert.equal(volumeUuidOf(path.join(point, 'kept')), uuid);
  assert.equal(volumeUuidOf(path.join(point, 'kept', 'file')), uuid, 'a file answers as its folder');
  // Whatever second is given for its birth, a folder there cannot be told
  // from another that took its inode number.
  const stat = fs.statSync(path.join(point, 'kept'), { bigint: true });
  const seconds = [stat.birthtimeNs, stat.mtimeNs, stat.ctimeNs].map((ns) => String(ns / 1_000_000_000n));
  const folders = [...new Set(seconds)].map((born) => ({ volume: uuid, ino: String(stat.ino), born }));
  assert.deepEqual(await lookUp(folders), folders.map(() => ({ standing: 'unknown' })));
});

test('on an overlay over layers of one file system, folders of either layer are found at the overlay\'s paths', async (t) => {
  const why = whyNoImages('ext4') ?? (kernelHas('overlay') ? null : 'the kernel does not offer overlay');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const base = images.mount(images.make(randomUuid()));
  // A lower layer whose name an overlay must escape in its options.
  const lower = path.join(base, 'lower, with: colon');
  for (const folder of [lower, path.join(base, 'upper'), path.join(base, 'work')]) fs.mkdirSync(folder);
  fs.mkdirSync(path.join(lower, 'old'));
  fs.mkdirSync(path.join(lower, 'old removed'));
  const escaped = (folder) => folder.replace(/[\\,:]/g, (c) => `\\${c}`);
  const layers = `lowerdir=${escaped(lower)},upperdir=${path.join(base, 'upper')},workdir=${path.join(base, 'work')}`;
  const point = images.mountOther(['-t', 'overlay', 'overlay', '-o', layers]);
  const at = (...names) => path.join(point, ...names);
  const uuid = volumeUuidOf(point);
  if (uuid === null) return t.skip('this kernel\'s overlay keeps no UUID');
  assert.match(uuid, /^[0-9a-f]{32}$/);

  fs.mkdirSync(at('new'));
  fs.mkdirSync(at('new removed'));
  const folders = ['old', 'old removed', 'new', 'new removed'].map((name) => identityOf(at(name), uuid));
  assert.deepEqual(await lookUp(folders), ['old', 'old removed', 'new', 'new removed'].map((name) => present(at(name))));

  fs.renameSync(at('new'), at('renamed'));
  fs.rmdirSync(at('old removed')); // hidden by a whiteout; the lower folder stays
  fs.rmdirSync(at('new removed'));
  assert.deepEqual(await lookUp(folders), [present(at('old')), { standing: 'gone' }, present(at('renamed')), { standing: 'gone' }]);
});

test('a file system mounted more than once, or in part, is one volume: its folders are found through a mount that shows them', async (t) => {
  const why = whyNoImages('ext4');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const uuid = randomUuid();
  const whole = images.mount(images.make(uuid));
  const device = images.mounted[0].device;
  const uid = process.getuid();
  fs.mkdirSync(path.join(whole, 'part', 'kept'), { recursive: true });
  fs.mkdirSync(path.join(whole, 'part', 'removed'));
  fs.mkdirSync(path.join(whole, 'part', 'trashed'));
  fs.mkdirSync(path.join(whole, 'part', `.Trash-${uid}`, 'files'), { recursive: true });
  const again = images.mountOther(['-t', 'ext4', device]);
  const part = images.mountOther(['--bind', path.join(whole, 'part')]);
  const [kept, removed, trashed] = ['kept', 'removed', 'trashed'].map((name) => identityOf(path.join(part, name), uuid));
  assert.equal(volumeUuidOf(again), uuid);
  assert.equal(volumeUuidOf(part), uuid);

  assert.deepEqual(await lookUp([kept]), [present(path.join(whole, 'part', 'kept'))]);
  fs.rmdirSync(path.join(again, 'part', 'removed'));
  assert.deepEqual(await lookUp([removed]), [{ standing: 'gone' }]);

  // Trashed inside the part mounted on its own: judged against the Trash of
  // the mount it is reported through.
  fs.renameSync(path.join(part, 'trashed'), path.join(part, `.Trash-${uid}`, 'files', 'trashed'));
  assert.deepEqual(await lookUp([trashed]), [present(path.join(whole, 'part', `.Trash-${uid}`, 'files', 'trashed'), false)]);
  images.unmountOnly(whole);
  images.unmountOnly(again);
  assert.deepEqual(await lookUp([trashed, kept]), [
    present(path.join(part, `.Trash-${uid}`, 'files', 'trashed'), true),
    present(path.join(part, 'kept')),
  ]);
});

test('a device that fails under its mounted file system makes its folders unknown, never gone', async (t) => {
  const why = whyNoImages('ext4');
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());
  const uuid = randomUuid();
  const image = images.make(uuid);
  let point = images.mount(image);
  // Past the inode-table block that mounting reads, so that nothing of
  // these folders is held in memory once mounted afresh.
  for (let i = 0; i < 64; i++) fs.writeFileSync(path.join(point, `pad ${i}`), '');
  fs.mkdirSync(path.join(point, 'kept'));
  fs.mkdirSync(path.join(point, 'removed'));
  const folders = ['kept', 'removed'].map((name) => identityOf(path.join(point, name), uuid));
  fs.rmdirSync(path.join(point, 'removed'));
  assert.deepEqual((await lookUp(folders)).map((answer) => answer.standing), ['present', 'gone'], 'on a healthy device');

  images.unmount(point);
  // On a device it may write to, the kernel records the read errors below
  // in the superblock, and its next journal commit (within seconds, sooner
  // on a busy machine's sync) writes both back into the wiped image; the
  // holes before them then read as zeros, which are freed inodes on a sound
  // file system. A failing device answers errors, never that.
  point = images.mount(image, undefined, [], { readOnly: true });
  fs.truncateSync(image, 0);
  // Whatever of the file system the kernel still holds in memory is let go,
  // so that the folders must be read from the failing device.
  fs.writeFileSync('/proc/sys/vm/drop_caches', '3');
  assert.deepEqual(await lookUp(folders), [{ standing: 'unknown' }, { standing: 'unknown' }]);
});

test('volumeUuidOf answers a path\'s own volume where another covers its top folder, however deep its mount point lies', async (t) => {
  const why = whyNoImages('ext4');
  if (why) return t.skip(why);
  const images = new Images();
  const start = process.cwd();
  t.after(() => {
    process.chdir(start);
    images.cleanup();
  });
  const below = randomUuid();
  const above = randomUuid();
  const point = images.mount(images.make(below));
  fs.mkdirSync(path.join(point, 'inner'));
  fs.mkdirSync(path.join(point, 'folder'));
  const folder = identityOf(path.join(point, 'folder'), below);
  process.chdir(path.join(point, 'inner'));
  images.mount(images.make(above), point);

  assert.equal(volumeUuidOf('.'), below, 'the folder the process stands in');
  assert.equal(volumeUuidOf(point), above, 'the covering volume at the shared folder');
  // Covered, the volume cannot be reached: unknown, not gone.
  assert.deepEqual(await lookUp([folder]), [{ standing: 'unknown' }]);
  process.chdir(start);
  images.unmount(point);
  images.unmount(point);

  await t.test('a mount point longer than the system takes in one path', async (t) => {
    const uuid = randomUuid();
    const near = randomUuid();
    const nearPoint = images.mount(images.make(near));
    fs.mkdirSync(path.join(nearPoint, 'near'));
    const nearFolder = identityOf(path.join(nearPoint, 'near'), near);
    const shallow = images.point('shallow');
    const mounted = images.mount(images.make(uuid), images.point(path.join('holder', 'mount')));
    fs.mkdirSync(path.join(mounted, 'found'));
    const found = identityOf(path.join(mounted, 'found'), uuid);
    // A chain of long names, made and entered one by one (no single path
    // can name the deepest), then the folder holding the mount moved there.
    const names = [];
    const enter = () => {
      process.chdir(shallow);
      for (const name of names) process.chdir(name);
    };
    process.chdir(shallow);
    while (shallow.length + names.length * 251 < 4300) {
      const name = `${names.length}`.padEnd(250, 'n');
      fs.mkdirSync(name);
      process.chdir(name);
      names.push(name);
    }
    const holder = path.dirname(mounted);
    fs.renameSync(holder, 'holder');
    t.after(() => {
      enter();
      fs.renameSync('holder', holder);
      // Emptied again, the chain goes from its deepest folder up.
      while (names.length > 0) {
        const name = names.pop();
        enter();
        fs.rmdirSync(name);
      }
      process.chdir(start);
    });
    assert.equal(volumeUuidOf('holder/mount/found'), uuid);
    // Its mount is read through descriptors like any other, so it spoils no
    // other volume's answers; its own folders have paths no caller could
    // use whole, and the system gives none that long: unknown.
    assert.deepEqual(await lookUp([found, nearFolder]), [{ standing: 'unknown' }, present(path.join(nearPoint, 'near'))]);
    process.chdir(start);
  });
});

test('a FUSE mount that never answers holds up no lookup and is never asked', async (t) => {
  const why = whyNoImages('ext4') ?? (fs.existsSync('/dev/fuse') ? null : 'no FUSE support (/dev/fuse is missing)');
  if (why) return t.skip(why);
  const images = new Images();
  let device = null;
  t.after(() => {
    if (device !== null) fs.closeSync(device); // ends the connection: anything waiting on it fails
    images.cleanup();
  });
  const uuid = randomUuid();
  const point = images.mount(images.make(uuid));
  fs.mkdirSync(path.join(point, 'kept'));
  const folder = identityOf(path.join(point, 'kept'), uuid);

  // A FUSE file system of our own that is mounted and then never read: every
  // request to it waits for as long as the connection is open.
  device = fs.openSync('/dev/fuse', 'r+');
  const fuse = images.point('fuse');
  const mounted = spawnSync('mount', ['-i', '-t', 'fuse.silent', '-o', `fd=3,rootmode=40000,user_id=0,group_id=0`, 'silent', fuse], {
    stdio: ['ignore', 'pipe', 'pipe', device], env: toolEnv, encoding: 'utf8',
  });
  if (mounted.status !== 0) return t.skip(`a FUSE file system cannot be mounted here: ${mounted.stderr.trim()}`);
  images.mounted.push({ point: fuse, device: null });
  const control = '/sys/fs/fuse/connections';
  if (!fs.existsSync(path.join(control, String(fuseMinor(fuse))))) {
    // The kernel's own view of each connection, mounted where it belongs
    // when the system has not done so.
    if (spawnSync('mount', ['-t', 'fusectl', 'fusectl', control], { env: toolEnv }).status !== 0) {
      return t.skip(`the FUSE control file system cannot be mounted at ${control}`);
    }
    t.after(() => spawnSync('umount', [control], { env: toolEnv }));
  }
  const waiting = path.join(control, String(fuseMinor(fuse)), 'waiting');
  // The request that opens the connection waits from the mount on.
  const before = Number(fs.readFileSync(waiting, 'utf8'));
  const lookup = lookUp([folder, folder]);
  // Either the lookup settles, or the FUSE mount is asked something (which
  // would then never be answered): whichever comes first.
  let settled = false;
  lookup.then(() => { settled = true; }, () => { settled = true; });
  while (!settled && Number(fs.readFileSync(waiting, 'utf8')) === before) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(settled, 'the lookup asked the FUSE mount and waits on it');
  assert.deepEqual(await lookup, [present(path.join(point, 'kept')), present(path.join(point, 'kept'))]);
  assert.equal(Number(fs.readFileSync(waiting, 'utf8')), before);
});

// The FUSE connection of the mount at `point`: its device's minor number,
// read from the mount table (a stat of the mount itself would wait).
function fuseMinor(point) {
  const line = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n')
    .find((entry) => entry.split(' ')[4] === point.replaceAll(' ', '\\040'));
  return Number(line.split(' ')[2].split(':')[1]);
}

// Two ext4 file systems with one UUID, the second mounted at `twinPoint`
// (a fresh folder when not given): a folder on the first, and the twin's
// mount point to unmount it by.
function twinVolumes(t, twinPoint) {
  const images = new Images();
  t.after(() => images.cleanup());
  const uuid = randomUuid();
  const first = images.mount(images.make(uuid));
  fs.mkdirSync(path.join(first, 'kept'));
  const folder = identityOf(path.join(first, 'kept'), uuid);
  const twin = images.mount(images.make(uuid), twinPoint?.(images));
  return { images, first, folder, twin };
}

test('a mount that could not be examined makes its UUID ambiguous, never absent', async (t) => {
  const why = whyNoImages('ext4') ?? (shim.ready ? null : shim.reason);
  if (why) return t.skip(why);
  // The twin is mounted at a folder the failing call is aimed at.
  const { images, first, folder, twin } = twinVolumes(t, (made) => made.point('twin-unexaminable'));

  const cases = [
    { call: 'open', errno: 'EACCES' },
    { call: 'statx', errno: 'EIO' },
    { call: 'ioctl', errno: 'EIO' },
  ];
  for (const { call, errno } of cases) {
    const { json, stderr } = runUnderShim(`
      const sg = require('stageglass');
      const { armed } = require(process.env.FAILCALL_HELPER);
      const folder = ${JSON.stringify(folder)};
      armed([{ call: ${JSON.stringify(call)}, nth: 1, times: 0, errno: ${JSON.stringify(errno)}, path: 'twin-unexaminable' }],
        () => Promise.all([sg.folderStandingsBySecond([folder]), sg.folderLocationsBySecond([folder])]))
        .then(({ value, error, hits }) => console.log(JSON.stringify({ value, error: error && error.message, hits })));
    `);
    assert.ok(json, stderr);
    assert.ok(json.hits[0] > 0, `${call} failed at least once`);
    assert.deepEqual(json.value, [['unknown'], [{ standing: 'unknown' }]], `${call} failing with ${errno}`);
  }
  images.unmount(twin);
  assert.deepEqual(await lookUp([folder]), [present(path.join(first, 'kept'))], 'the same lookup with the twin gone');
});

test('a mount table libmount could not read whole makes a UUID mounted twice ambiguous, never unique', async (t) => {
  const why = whyNoImages('ext4') ?? (allocations.ready ? null : allocations.reason);
  if (why) return t.skip(why);
  const { images, first, folder, twin } = twinVolumes(t);
  // Each allocation libmount makes while it reads the table fails in turn:
  // a line passed over, or the table cut short, could be the twin's.
  const { json, stderr, status, signal } = runUnderShim(`
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const folder = ${JSON.stringify(folder)};
    const lookUp = () => Promise.all([sg.folderStandingsBySecond([folder]), sg.folderLocationsBySecond([folder])]);
    (async () => {
      const answers = [];
      for (const call of ['malloc', 'calloc']) {
        const rule = { call, nth: 1, errno: 0, times: 0, under: 'libmount' };
        const count = (await armed([rule], lookUp)).counted[0];
        for (let nth = 1; nth <= count; nth++) {
          const { value, error, hits } = await armed([{ ...rule, nth, times: 1, errno: 'ENOMEM' }], lookUp);
          answers.push({ call, nth, hit: hits[0], value, error: error && error.message });
        }
      }
      console.log(JSON.stringify({ answers, after: await lookUp() }));
    })();
  `);
  assert.ok(json, `exit ${status} ${signal ?? ''}: ${stderr.slice(-600)}`);
  const failed = json.answers.filter((a) => a.hit);
  assert.ok(failed.length >= 10, `libmount's allocations failed (${failed.length})`);
  for (const answer of failed) {
    assert.ok(answer.error === 'Out of memory' || JSON.stringify(answer.value) === JSON.stringify([['unknown'], [{ standing: 'unknown' }]]),
      `${answer.call} #${answer.nth}: ${JSON.stringify(answer)}`);
  }
  assert.deepEqual(json.after, [['unknown'], [{ standing: 'unknown' }]]);
  images.unmount(twin);
  assert.deepEqual(await lookUp([folder]), [present(path.join(first, 'kept'))], 'the same lookup with the twin gone');
});
