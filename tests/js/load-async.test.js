'use strict';
// Ten thousand asynchronous calls of each kind in flight at once: every
// promise settles, exactly once, with the answer its case calls for.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kit = require('stageglass/testkit');
const sg = require('stageglass');
const { scaled, settleEach } = require('./load-helpers');
const { Images, whyNoImages, randomUuid, identityOf } = require('./volume-images');

// 10,000 per kind; a tenth of that under the sanitizers (see load-helpers).
const inFlight = scaled(10_000);

// A temporary folder of the test's own; `before` runs first at the end.
function scratch(t, before = () => {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-load-async-'));
  t.after(() => {
    before();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return folder;
}

// Every outcome matches the expectation made for its call.
function assertOutcomes(outcomes, expected, label) {
  const wrong = [];
  outcomes.forEach((outcome, index) => {
    const want = expected[index];
    const got = outcome.status === 'fulfilled'
      ? { status: 'fulfilled', value: outcome.value }
      : { status: 'rejected', code: outcome.reason.code, message: outcome.reason.message };
    try {
      assert.deepEqual(got, want);
    } catch {
      wrong.push({ index, got, want });
    }
  });
  assert.deepEqual(wrong.slice(0, 5), [], `${label}: ${wrong.length} of ${outcomes.length} calls answered wrongly`);
}

test('renameNoReplace: distinct renames, renames onto taken names, missing sources and one race, all at once', async (t) => {
  const folder = scratch(t);
  const at = (name) => path.join(folder, name);
  const target = at('race target');
  const calls = [];
  for (let i = 0; i < inFlight; i++) {
    const kind = i % 4;
    if (kind === 0) {
      fs.writeFileSync(at(`from ${i}`), String(i));
      calls.push({ args: [at(`from ${i}`), at(`to ${i}`)], want: { status: 'fulfilled', value: undefined } });
    } else if (kind === 1) {
      fs.writeFileSync(at(`kept ${i}`), 'source');
      fs.writeFileSync(at(`taken ${i}`), 'destination');
      calls.push({
        args: [at(`kept ${i}`), at(`taken ${i}`)],
        want: { status: 'rejected', code: 'EEXIST', message: `EEXIST: File exists, rename '${at(`kept ${i}`)}' -> '${at(`taken ${i}`)}'` },
      });
    } else if (kind === 2) {
      calls.push({
        args: [at(`missing ${i}`), at(`nowhere ${i}`)],
        want: { status: 'rejected', code: 'ENOENT', message: `ENOENT: No such file or directory, rename '${at(`missing ${i}`)}' -> '${at(`nowhere ${i}`)}'` },
      });
    } else {
      fs.writeFileSync(at(`racer ${i}`), String(i));
      calls.push({ args: [at(`racer ${i}`), target], race: true });
    }
  }
  const outcomes = await settleEach(calls.map(({ args }) => sg.renameNoReplace(...args)), { label: 'renameNoReplace' });

  const plain = calls.map((call, index) => [call, outcomes[index], index]).filter(([call]) => !call.race);
  assertOutcomes(plain.map(([, outcome]) => outcome), plain.map(([call]) => call.want), 'renameNoReplace');
  // Of the racers exactly one won; the rest met EEXIST and kept their files.
  const racers = calls.map((call, index) => [call, outcomes[index], index]).filter(([call]) => call.race);
  const winners = racers.filter(([, outcome]) => outcome.status === 'fulfilled');
  assert.equal(winners.length, 1);
  assert.ok(racers.every(([, outcome]) => outcome.status === 'fulfilled' || outcome.reason.code === 'EEXIST'));
  assert.equal(fs.readFileSync(target, 'utf8'), String(winners[0][2]));
  for (const [call, outcome] of racers) assert.equal(fs.existsSync(call.args[0]), outcome.status !== 'fulfilled');
  // And the file system shows what the answers said.
  for (const [call, , index] of plain) {
    if (index % 4 === 0) assert.equal(fs.readFileSync(call.args[1], 'utf8'), String(index));
    if (index % 4 === 1) assert.deepEqual([fs.readFileSync(call.args[0], 'utf8'), fs.readFileSync(call.args[1], 'utf8')], ['source', 'destination']);
  }
});

test('dataless and requestDownload: placeholders, plain files and missing paths, all at once', async (t) => {
  const folder = scratch(t, () => kit.setDataless(placeholder, false));
  const placeholder = path.join(folder, 'placeholder');
  const plainFile = path.join(folder, 'plain');
  const missing = path.join(folder, 'missing');
  fs.writeFileSync(placeholder, '');
  fs.writeFileSync(plainFile, '');
  kit.setDataless(placeholder, true);

  const paths = [placeholder, plainFile, missing];
  const which = Array.from({ length: inFlight }, (_, i) => paths[i % 3]);
  const datalessWant = {
    [placeholder]: { status: 'fulfilled', value: true },
    [plainFile]: { status: 'fulfilled', value: false },
    [missing]: { status: 'rejected', code: 'ENOENT', message: `ENOENT: No such file or directory, stat '${missing}'` },
  };
  const downloadWant = {
    [placeholder]: { status: 'fulfilled', value: true },
    [plainFile]: { status: 'fulfilled', value: false },
    [missing]: { status: 'fulfilled', value: false },
  };
  // Both kinds in flight together, interleaved.
  const promises = [];
  for (const p of which) promises.push(sg.dataless(p), sg.requestDownload(p));
  const outcomes = await settleEach(promises, { label: 'dataless and requestDownload' });
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 0), which.map((p) => datalessWant[p]), 'dataless');
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 1), which.map((p) => downloadWant[p]), 'requestDownload');
  // Every accepted request was counted once.
  assert.equal(kit.downloadRequests(placeholder), which.filter((p) => p === placeholder).length);
});

test('imageApps: every call in flight answers the same list', async () => {
  const outcomes = await settleEach(Array.from({ length: inFlight }, () => sg.imageApps()), { label: 'imageApps' });
  const first = outcomes[0];
  assert.equal(first.status, 'fulfilled', first.reason?.message);
  assert.ok(Array.isArray(first.value));
  const text = JSON.stringify(first.value);
  const differing = outcomes.filter((o) => o.status !== 'fulfilled' || JSON.stringify(o.value) !== text).length;
  assert.equal(differing, 0);
});

test('folderStandingsBySecond and folderLocationsBySecond: present, gone, unknown and invalid folders, all at once', async (t) => {
  const why = whyNoImages();
  const unknown = { volume: randomUuid(), ino: '2', born: '0' };
  const invalid = { volume: 'not a volume', ino: '2', born: '0' };
  let folders = [unknown, invalid, null];
  let standings = ['unknown', 'unknown', 'unknown'];
  let locations = [{ standing: 'unknown' }, { standing: 'unknown' }, { standing: 'unknown' }];
  if (why) {
    t.diagnostic(`only unknown folders: ${why}`);
  } else {
    const images = new Images();
    t.after(() => images.cleanup());
    const uuid = randomUuid(0x1d);
    const point = images.mount(images.make(uuid));
    const present = path.join(point, 'present');
    fs.mkdirSync(present);
    const deleted = path.join(point, 'deleted');
    fs.mkdirSync(deleted);
    const gone = identityOf(deleted, uuid);
    fs.rmdirSync(deleted);
    folders = [identityOf(present, uuid), gone, ...folders];
    standings = ['present', 'gone', ...standings];
    locations = [{ standing: 'present', path: present, inTrash: false }, { standing: 'gone' }, ...locations];
  }
  const promises = [];
  for (let i = 0; i < inFlight; i++) promises.push(sg.folderStandingsBySecond(folders), sg.folderLocationsBySecond(folders));
  const outcomes = await settleEach(promises, { label: 'folder lookups' });
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 0), Array(inFlight).fill({ status: 'fulfilled', value: standings }), 'folderStandingsBySecond');
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 1), Array(inFlight).fill({ status: 'fulfilled', value: locations }), 'folderLocationsBySecond');
});

test('all six kinds in flight together settle, none lost', async (t) => {
  const folder = scratch(t);
  const file = path.join(folder, 'file');
  fs.writeFileSync(file, '');
  const unknown = [{ volume: randomUuid(), ino: '2', born: '0' }];
  const makers = [
    [() => sg.renameNoReplace(path.join(folder, 'absent'), path.join(folder, 'elsewhere')), (o) => o.status === 'rejected' && o.reason.code === 'ENOENT'],
    [() => sg.dataless(file), (o) => o.value === false],
    [() => sg.requestDownload(file), (o) => o.value === false],
    [() => sg.imageApps(), (o) => Array.isArray(o.value)],
    [() => sg.folderStandingsBySecond(unknown), (o) => o.value?.[0] === 'unknown'],
    [() => sg.folderLocationsBySecond(unknown), (o) => o.value?.[0]?.standing === 'unknown'],
  ];
  const promises = [];
  for (let i = 0; i < inFlight; i++) promises.push(makers[i % makers.length][0]());
  const outcomes = await settleEach(promises, { label: 'six kinds' });
  const wrong = outcomes.filter((outcome, i) => !makers[i % makers.length][1](outcome)).length;
  assert.equal(wrong, 0);
});
