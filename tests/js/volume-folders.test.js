'use strict';
// folderStandingsBySecond and folderLocationsBySecond: finding folders again
// by volume UUID, inode number and birth second.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const stageglass = require('stageglass');
const { runIsolated } = require('./helpers');
const { Images, whyNoImages, randomUuid, identityOf } = require('../../fixtures/volume-images');

const { folderStandingsBySecond, folderLocationsBySecond, volumeUuidOf } = stageglass;
const lookups = { folderStandingsBySecond, folderLocationsBySecond };

test('each lookup refuses anything but an array, naming itself', () => {
  for (const [name, lookup] of Object.entries(lookups)) {
    for (const args of [[], [{ length: 1, 0: {} }], ['folders'], [null], [new Set()]]) {
      assert.throws(() => lookup(...args), (error) => {
        assert.equal(error.name, 'TypeError');
        assert.equal(error.message, `${name} takes a list of folders`);
        assert.equal(error.code, undefined);
        return true;
      }, `${name}(${args.map(String).join(', ')})`);
    }
  }
});

test('an empty array resolves to an empty array', async () => {
  for (const lookup of Object.values(lookups)) {
    const answer = lookup([]);
    assert.ok(answer instanceof Promise);
    assert.deepEqual(await answer, []);
  }
});

test('a folder on no mounted volume is unknown', async () => {
  const folder = { volume: randomUuid(), ino: '2', born: '0' };
  assert.deepEqual(await folderStandingsBySecond([folder]), ['unknown']);
  assert.deepEqual(await folderLocationsBySecond([folder, folder], 'ignored'), [{ standing: 'unknown' }, { standing: 'unknown' }]);
});

test('the lookups on mounted ext4 images', async (t) => {
  const why = whyNoImages();
  if (why) return t.skip(why);
  const images = new Images();
  t.after(() => images.cleanup());

  const uuid = randomUuid(0x0a);
  const point = images.mount(images.make(uuid));
  const at = (...names) => path.join(point, ...names);
  const locate = async (folder) => (await folderLocationsBySecond([folder]))[0];

  await t.test('a folder is present at its path, renamed, and moved within the volume', async () => {
    fs.mkdirSync(at('first'));
    const folder = identityOf(at('first'), uuid);
    assert.deepEqual(await locate(folder), { standing: 'present', path: at('first'), inTrash: false });

    fs.renameSync(at('first'), at('renamed'));
    assert.deepEqual(await locate(folder), { standing: 'present', path: at('renamed'), inTrash: false });

    fs.mkdirSync(at('deeper', 'still'), { recursive: true });
    fs.renameSync(at('renamed'), at('deeper', 'still', 'moved'));
    assert.deepEqual(await locate(folder), { standing: 'present', path: at('deeper', 'still', 'moved'), inTrash: false });
    assert.deepEqual(await folderStandingsBySecond([folder]), ['present']);
  });

  await t.test('a folder in the volume\'s trash is in the Trash; the trash folders themselves are not', async () => {
    const trash = at(`.Trash-${process.getuid()}`);
    fs.mkdirSync(path.join(trash, 'files'), { recursive: true });
    fs.mkdirSync(path.join(trash, 'info'));
    fs.mkdirSync(at('to trash'));
    const folder = identityOf(at('to trash'), uuid);
    fs.renameSync(at('to trash'), path.join(trash, 'files', 'to trash'));

    const answers = await folderLocationsBySecond([
      folder,
      identityOf(trash, uuid),
      identityOf(path.join(trash, 'files'), uuid),
      identityOf(path.join(trash, 'info'), uuid),
    ]);
    assert.deepEqual(answers, [
      { standing: 'present', path: path.join(trash, 'files', 'to trash'), inTrash: true },
      { standing: 'present', path: trash, inTrash: false },
      { standing: 'present', path: path.join(trash, 'files'), inTrash: false },
      { standing: 'present', path: path.join(trash, 'info'), inTrash: false },
    ]);
  });

  await t.test('the shared .Trash counts only while it is sticky', async () => {
    const own = at('.Trash', String(process.getuid()), 'files');
    fs.mkdirSync(path.join(own, 'kept'), { recursive: true });
    const folder = identityOf(path.join(own, 'kept'), uuid);
    fs.chmodSync(at('.Trash'), 0o1777);
    assert.equal((await locate(folder)).inTrash, true);
    fs.chmodSync(at('.Trash'), 0o777);
    assert.equal((await locate(folder)).inTrash, false);
  });

  await t.test('a folder in the user\'s own Trash is in the Trash', () => {
    const data = at('data home');
    fs.mkdirSync(path.join(data, 'Trash', 'files', 'thrown'), { recursive: true });
    const folder = identityOf(path.join(data, 'Trash', 'files', 'thrown'), uuid);
    const { json, stderr } = runIsolated(`
      require('stageglass').folderLocationsBySecond([${JSON.stringify(folder)}])
        .then((answers) => console.log(JSON.stringify(answers)));
    `, { env: { XDG_DATA_HOME: data } });
    assert.ok(json, stderr);
    assert.deepEqual(json, [{ standing: 'present', path: path.join(data, 'Trash', 'files', 'thrown'), inTrash: true }]);
  });

  await t.test('a deleted folder is gone', async () => {
    fs.mkdirSync(at('deleted'));
    const folder = identityOf(at('deleted'), uuid);
    fs.rmdirSync(at('deleted'));
    assert.deepEqual(await locate(folder), { standing: 'gone' });
    assert.deepEqual(await folderStandingsBySecond([folder]), ['gone']);
  });

  // Makes items in `parent` until one takes inode `ino` again.
  function reuse(parent, ino, make) {
    for (let i = 0; i < 64; i++) {
      const item = path.join(parent, `reuse-${i}`);
      make(item);
      if (String(fs.lstatSync(item).ino) === ino) return item;
    }
    assert.fail(`inode ${ino} was not given out again`);
  }

  await t.test('an inode now held by a regular file, a symbolic link or a folder born in another second is gone', async () => {
    const makers = {
      'regular file': (item) => fs.writeFileSync(item, ''),
      'symbolic link': (item) => fs.symlinkSync('.', item),
      folder: (item) => fs.mkdirSync(item),
    };
    for (const [kind, make] of Object.entries(makers)) {
      const parent = at(`reuse by ${kind}`);
      fs.mkdirSync(parent);
      fs.mkdirSync(path.join(parent, 'old'));
      const folder = identityOf(path.join(parent, 'old'), uuid);
      fs.rmdirSync(path.join(parent, 'old'));
      if (kind === 'folder') {
        // A folder born within the same second would be indistinguishable.
        const next = (Number(folder.born) + 1) * 1000 + 20;
        while (Date.now() < next) await new Promise((resolve) => setTimeout(resolve, 10));
      }
      const item = reuse(parent, folder.ino, make);
      assert.deepEqual(await locate(folder), { standing: 'gone' }, `reused by a ${kind} at ${item}`);
    }
  });

  await t.test('a folder is found again when its volume is mounted anew elsewhere; unmounted it is unknown', async () => {
    const other = randomUuid();
    const image = images.make(other);
    const first = images.mount(image);
    fs.mkdirSync(path.join(first, 'kept'));
    fs.mkdirSync(path.join(first, 'removed'));
    const kept = identityOf(path.join(first, 'kept'), other);
    const removed = identityOf(path.join(first, 'removed'), other);

    images.unmount(first);
    assert.deepEqual(await folderStandingsBySecond([kept, removed]), ['unknown', 'unknown']);

    const second = images.mount(image);
    assert.notEqual(second, first);
    assert.deepEqual(await folderLocationsBySecond([kept]), [
      { standing: 'present', path: path.join(second, 'kept'), inTrash: false },
    ]);
    fs.rmdirSync(path.join(second, 'removed'));
    assert.deepEqual(await folderStandingsBySecond([removed]), ['gone']);
  });

  await t.test('a volume held by a copy of its mount in another namespace is mounted anew only once it is let go', async (t) => {
    if (!fs.existsSync('/usr/bin/unshare')) return t.skip('unshare is not installed');
    const other = randomUuid();
    const image = images.make(other);
    const first = images.mount(image);
    fs.mkdirSync(path.join(first, 'written'));
    const written = identityOf(path.join(first, 'written'), other);
    // The copy lives on, holding the file system with its last writes, after
    // the mount here is gone.
    const holder = spawn('/usr/bin/unshare', ['--mount', '--propagation', 'private', 'sleep', '0.5'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => holder.on('exit', resolve));
    await new Promise((resolve) => setTimeout(resolve, 100));
    images.unmount(first);
    const second = images.mount(image);
    assert.deepEqual(await folderLocationsBySecond([written]), [
      { standing: 'present', path: path.join(second, 'written'), inTrash: false },
    ]);
    await ended;
  });

  await t.test('two mounted volumes with one UUID make every folder on it unknown', async () => {
    const twin = randomUuid();
    const one = images.mount(images.make(twin));
    const two = images.mount(images.make(twin));
    fs.mkdirSync(path.join(one, 'here'));
    fs.mkdirSync(path.join(two, 'there'));
    const folders = [identityOf(path.join(one, 'here'), twin), identityOf(path.join(two, 'there'), twin)];
    assert.deepEqual(await folderStandingsBySecond(folders), ['unknown', 'unknown']);
    images.unmount(two);
    assert.deepEqual(await folderStandingsBySecond(folders.slice(0, 1)), ['present']);
  });

  await t.test('a tmpfs has a UUID but is not searchable by inode: unknown', async () => {
    const tmp = images.mountTmpfs();
    fs.mkdirSync(path.join(tmp, 'folder'));
    const tmpUuid = volumeUuidOf(tmp);
    assert.match(tmpUuid, /^[0-9a-f]{32}$/);
    assert.deepEqual(await folderStandingsBySecond([identityOf(path.join(tmp, 'folder'), tmpUuid)]), ['unknown']);
  });

  await t.test('every invalid element answers unknown in its own place', async () => {
    fs.mkdirSync(at('valid'));
    const good = identityOf(at('valid'), uuid);
    const present = { standing: 'present', path: at('valid'), inTrash: false };
    const throwing = { volume: uuid, ino: good.ino };
    Object.defineProperty(throwing, 'born', { get() { throw new Error('no birth'); } });

    const elements = [];
    elements[1] = good; // element 0 is a hole
    const invalid = [
      null, 42, 'text', {}, { volume: uuid, ino: good.ino },
      { ...good, ino: Number(good.ino) },
      { ...good, born: Number(good.born) },
      { ...good, volume: uuid.toUpperCase() },
      { ...good, volume: `${uuid.slice(0, 8)}-${uuid.slice(8, 12)}-${uuid.slice(12, 16)}-${uuid.slice(16, 20)}-${uuid.slice(20)}` },
      { ...good, volume: uuid.slice(0, 31) },
      { ...good, volume: `${uuid}0` },
      { ...good, ino: '18446744073709551616' },
      { ...good, ino: `${'0'.repeat(20)}1` },
      { ...good, born: '9223372036854775808' },
      { ...good, ino: `-${good.ino}` }, { ...good, ino: `+${good.ino}` }, { ...good, ino: ` ${good.ino}` },
      { ...good, ino: `${good.ino}.0` }, { ...good, ino: '' }, { ...good, born: `${good.born} ` },
      throwing,
    ];
    elements.push(...invalid, good);

    const standings = await folderStandingsBySecond(elements);
    assert.equal(standings.length, elements.length);
    const expected = ['unknown', 'present', ...invalid.map(() => 'unknown'), 'present'];
    assert.deepEqual(standings, expected);
    const locations = await folderLocationsBySecond(elements);
    assert.deepEqual(locations, expected.map((standing) => (standing === 'present' ? present : { standing })));
  });

  await t.test('the widest accepted numbers and leading zeros are read, not refused', async () => {
    fs.mkdirSync(at('wide'));
    const good = identityOf(at('wide'), uuid);
    const answers = await folderStandingsBySecond([
      { ...good, ino: `000${good.ino}` },
      { ...good, born: `0${good.born}` },
      // No inode of this volume can have so large a number: gone, not refused.
      { ...good, ino: '18446744073709551615' },
      // The right folder, the wrong second.
      { ...good, born: '9223372036854775807' },
    ]);
    assert.deepEqual(answers, ['present', 'present', 'gone', 'gone']);
  });

  await t.test('without CAP_DAC_READ_SEARCH every folder is unknown', (t) => {
    fs.mkdirSync(at('unprivileged'));
    const folder = identityOf(at('unprivileged'), uuid);
    const result = require('node:child_process').spawnSync('setpriv', [
      '--inh-caps=-dac_read_search', '--bounding-set=-dac_read_search', process.execPath, '-e', `
        const sg = require('stageglass');
        sg.folderStandingsBySecond([${JSON.stringify(folder)}]).then((answers) => {
          console.log(JSON.stringify({ answers, uuid: sg.volumeUuidOf(${JSON.stringify(at('unprivileged'))}) }));
        });`,
    ], { cwd: path.join(__dirname, '..', '..'), encoding: 'utf8' });
    if (result.error) return t.skip(`setpriv cannot run here: ${result.error.message}`);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), { answers: ['unknown'], uuid });
  });
});
