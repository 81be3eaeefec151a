'use strict';
// The open descriptors and memory stay as they were over tens of thousands
// of calls of volumeUuidOf and of each folder lookup, each measured in a
// process of its own (see load-helpers for how many). As root the folders lie on a
// mounted ext4 image, so that the lookups open them by handle.
const test = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const { assertSteady } = require('./load-helpers');
const { Images, whyNoImages, randomUuid, identityOf } = require('../../fixtures/volume-images');


// Present, gone, unknown and invalid folders, and paths on the image (or,
// without one, on whatever holds the temporary folder).
let folders = [{ volume: randomUuid(), ino: '2', born: '0' }, { volume: 'x', ino: '2', born: '0' }, null];
let paths = [__dirname];
const why = whyNoImages();
if (!why) {
  const images = new Images();
  test.after(() => images.cleanup());
  const uuid = randomUuid(0x1e);
  const point = images.mount(images.make(uuid));
  fs.mkdirSync(path.join(point, 'present', 'deeper'), { recursive: true });
  fs.mkdirSync(path.join(point, 'deleted'));
  const gone = identityOf(path.join(point, 'deleted'), uuid);
  fs.rmdirSync(path.join(point, 'deleted'));
  folders = [identityOf(path.join(point, 'present'), uuid), identityOf(path.join(point, 'present', 'deeper'), uuid), gone, ...folders];
  paths = [point, path.join(point, 'present'), ...paths];
}

const prelude = `
  const sg = require('stageglass');
  const folders = JSON.parse(process.env.LOAD_FOLDERS);
  const paths = JSON.parse(process.env.LOAD_PATHS);
`;

const cases = {
  volumeUuidOf: `${prelude}
    const calls = [...paths, '/no such folder/x', ''];
    function batch(start, size) {
      for (let i = start; i < start + size; i++) {
        try { sg.volumeUuidOf(calls[i % calls.length]); } catch {}
      }
    }`,
  folderStandingsBySecond: `${prelude}
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, () => sg.folderStandingsBySecond(folders)));
    }`,
  folderLocationsBySecond: `${prelude}
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, () => sg.folderLocationsBySecond(folders)));
    }`,
};

const env = { ...process.env, LOAD_FOLDERS: JSON.stringify(folders), LOAD_PATHS: JSON.stringify(paths) };
const results = Object.fromEntries(Object.entries(cases).map(([name, setup]) => [name, assertSteady(setup, { env })]));
// A failure is reported by its own test, not as an unhandled rejection.
for (const result of Object.values(results)) result.catch(() => {});

for (const name of Object.keys(cases)) {
  test(`calls of ${name} leave the open descriptors and memory as they were`, async (t) => {
    if (why) t.diagnostic(`no folder is found by handle here: ${why}`);
    t.diagnostic(`${name}: ${(await results[name]).summary}`);
  });
}
