'use strict';
// Thousands of asynchronous calls of each kind in flight at once (as many as
// this machine runs in about ten seconds, measured first, from a hundred per
// core to ten thousand): every promise settles, none is lost, each with the
// answer its case calls for.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// imageApps answers from a desktop of the test's own, set before the addon loads.
const { usePictureDesktop } = require('../../fixtures/apps-fixture');
const pictures = usePictureDesktop();
const kit = require('stageglass/testkit');
const sg = require('stageglass');
const { calibrate, inFlightCount, settleEach, runChild, assertEndedWell } = require('./load-helpers');
const { Images, whyNoImages, randomUuid, identityOf, ownFolders, unescapeMountPoint } = require('../../fixtures/volume-images');

// The pace of `start(i)` here and now, and how many such calls to start.
async function paced(start) {
  const pace = await calibrate(start);
  return { ...pace, count: inFlightCount(pace.perCallMs) };
}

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
  const { count: inFlight, firstMs } = await paced(() => sg.renameNoReplace(at('missing'), at('nowhere')));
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
  const outcomes = await settleEach(calls.map(({ args }) => sg.renameNoReplace(...args)), { label: 'renameNoReplace', first: firstMs });

  const answered = calls.map((call, index) => [call, outcomes[index], index]);
  const plain = answered.filter(([call]) => !call.race);
  assertOutcomes(plain.map(([, outcome]) => outcome), plain.map(([call]) => call.want), 'renameNoReplace');
  // Of the racers exactly one won; the rest met EEXIST and kept their files.
  const racers = answered.filter(([call]) => call.race);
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
  const { count: inFlight, firstMs } = await paced((i) => (i % 2 ? sg.dataless : sg.requestDownload)(paths[i % 3]));
  const before = kit.downloadRequests(placeholder);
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
  const outcomes = await settleEach(promises, { label: 'dataless and requestDownload', first: firstMs });
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 0), which.map((p) => datalessWant[p]), 'dataless');
  assertOutcomes(outcomes.filter((_, i) => i % 2 === 1), which.map((p) => downloadWant[p]), 'requestDownload');
  // Every accepted request was counted once.
  assert.equal(kit.downloadRequests(placeholder) - before, which.filter((p) => p === placeholder).length);
});

test("imageApps: every call in flight answers the fixture desktop's list, all alike", async () => {
  const { count: inFlight, firstMs } = await paced(() => sg.imageApps());
  const outcomes = await settleEach(Array.from({ length: inFlight }, () => sg.imageApps()), { label: 'imageApps', first: firstMs });
  const first = outcomes[0];
  assert.equal(first.status, 'fulfilled', first.reason?.message);
  assert.deepEqual(first.value.map(({ name, path: file }) => ({ name, path: file })),
    pictures.expected.map(({ name, path: file }) => ({ name, path: file })));
  const text = JSON.stringify(first.value);
  const differing = outcomes.filter((o) => o.status !== 'fulfilled' || JSON.stringify(o.value) !== text).length;
  assert.equal(differing, 0, `imageApps: ${differing} of ${outcomes.length} answers differ from the first`);
});

// The folder lookups run in a child with mounts of its own (see runChild in
// load-helpers), which measures its own pace, starts as many calls as fit
// (`ideal` at most), and answers how many of them settled other than as
// expected: `make(i)` gives call number `i` as [kind, start], and
// `expected(kind, i)` the outcome it must have.
async function inChild(make, expected, env, ideal = 10_000) {
  const source = `
    const assert = require('node:assert/strict');
    const sg = require('stageglass');
    const { calibrate, inFlightCount, settleEach } = require(${JSON.stringify(require.resolve('./load-helpers'))});
    const input = JSON.parse(process.env.LOAD_INPUT);
    const make = ${make};
    const expected = ${expected};
    const say = (record) => console.log(JSON.stringify(record));
    (async () => {
      const pace = await calibrate((i) => make(i)[1]());
      const count = inFlightCount(pace.perCallMs, { ideal: ${ideal} });
      // A line every twentieth of the calls: when the next one is due.
      say({ count, perCallMs: pace.perCallMs, expectMs: (pace.perCallMs * count) / 20 });
      const calls = Array.from({ length: count }, (_, i) => make(i));
      const outcomes = await settleEach(calls.map(([, call]) => call()),
        { label: 'the calls in the child', first: pace.firstMs, report: (settled) => say({ settled }) });
      const wrong = [];
      outcomes.forEach((outcome, i) => {
        const got = outcome.status === 'fulfilled' ? { value: outcome.value } : { code: outcome.reason.code, message: outcome.reason.message };
        try { assert.deepEqual(got, expected(calls[i][0], i)); } catch { wrong.push({ i, kind: calls[i][0], got }); }
      });
      say({ count, total: outcomes.length, wrong: wrong.length, samples: wrong.slice(0, 5) });
    })().catch((error) => say({ error: String(error && error.stack || error) }));
  `;
  const result = await runChild(source, { env });
  assertEndedWell(result, 'the child making the calls');
  const { json } = result;
  assert.ok(json && !json.error, json?.error ?? result.stderr);
  return json;
}

test("a child in a mount namespace of its own keeps this process's images and no copy of another's", async (t) => {
  const why = whyNoImages() ?? (fs.existsSync('/usr/bin/unshare') ? null : 'unshare is not installed');
  if (why) return t.skip(why);
  const mine = new Images();
  const theirs = new Images();
  t.after(() => { mine.cleanup(); theirs.cleanup(); });
  ownFolders.delete(theirs.folder); // as if another process had made them
  const kept = mine.mount(mine.make(randomUuid()));
  const foreign = theirs.mount(theirs.make(randomUuid()));
  const result = await runChild(`
    const points = require('node:fs').readFileSync('/proc/self/mountinfo', 'utf8').split('\\n').map((line) => line.split(' ')[4]);
    console.log(JSON.stringify(points));
  `);
  assertEndedWell(result, 'the child reading its mounts');
  const points = result.json.filter(Boolean).map(unescapeMountPoint);
  assert.ok(points.includes(kept), `${kept} is missing from the child's mounts`);
  assert.ok(!points.includes(foreign), `the child holds a copy of ${foreign}`);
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
  const env = { ...process.env, LOAD_INPUT: JSON.stringify({ folders, standings, locations }) };
  const { count, wrong, samples } = await inChild(`(i) => i % 2 === 0
      ? ['standings', () => sg.folderStandingsBySecond(input.folders)]
      : ['locations', () => sg.folderLocationsBySecond(input.folders)]`,
  `(kind) => ({ value: kind === 'standings' ? input.standings : input.locations })`, env, 20_000);
  assert.deepEqual({ wrong, samples }, { wrong: 0, samples: [] }, `of ${count} calls`);
});

test('all six kinds in flight together settle, none lost', async (t) => {
  const folder = scratch(t);
  const file = path.join(folder, 'file');
  fs.writeFileSync(file, '');
  const input = { absent: path.join(folder, 'absent'), elsewhere: path.join(folder, 'elsewhere'), file, unknown: [{ volume: randomUuid(), ino: '2', born: '0' }] };
  const apps = await sg.imageApps();
  const env = { ...process.env, LOAD_INPUT: JSON.stringify({ ...input, apps: JSON.parse(JSON.stringify(apps)) }) };
  const { count, wrong, samples } = await inChild(`(i) => [
      ['rename', () => sg.renameNoReplace(input.absent, input.elsewhere)],
      ['dataless', () => sg.dataless(input.file)],
      ['download', () => sg.requestDownload(input.file)],
      ['apps', () => sg.imageApps().then((apps) => JSON.parse(JSON.stringify(apps)))],
      ['standings', () => sg.folderStandingsBySecond(input.unknown)],
      ['locations', () => sg.folderLocationsBySecond(input.unknown)],
    ][i % 6]`,
  `(kind) => ({
      rename: { code: 'ENOENT', message: "ENOENT: No such file or directory, rename '" + input.absent + "' -> '" + input.elsewhere + "'" },
      dataless: { value: false },
      download: { value: false },
      apps: { value: input.apps },
      standings: { value: ['unknown'] },
      locations: { value: [{ standing: 'unknown' }] },
    })[kind]`, env);
  assert.deepEqual({ wrong, samples }, { wrong: 0, samples: [] }, `of ${count} calls`);
});
