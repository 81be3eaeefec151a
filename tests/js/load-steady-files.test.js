'use strict';
// The open descriptors and memory stay as they were over tens of thousands
// of calls of each file call, made a thousand at a time, each function
// measured in a process of its own (see load-helpers for how many).
const test = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { assertSteady } = require('./load-helpers');


const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-load-files-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

// Each child works in a folder of its own under LOAD_FOLDER.
const prelude = `
  const fs = require('node:fs');
  const path = require('node:path');
  const kit = require('stageglass/testkit');
  const sg = require('stageglass');
  const at = (name) => path.join(process.env.LOAD_FOLDER, name);
  const expect = (promise, check) => promise.then((value) => { if (!check(value)) throw new Error('unexpected ' + value); },
    (error) => { if (!check(error)) throw error; });
`;

const cases = {
  // A thousand files renamed forth and back, each to the side it is not
  // on; every tenth call meets a taken name or a missing source.
  renameNoReplace: `${prelude}
    const side = new Array(1000).fill('a ');
    for (let j = 0; j < 1000; j++) fs.writeFileSync(at('a ' + j), '');
    fs.writeFileSync(at('taken'), '');
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, (_, j) => {
        const from = side[j];
        const to = from === 'a ' ? 'b ' : 'a ';
        if ((start + j) % 10 === 3) return expect(sg.renameNoReplace(at(from + j), at('taken')), (e) => e.code === 'EEXIST');
        if ((start + j) % 10 === 7) return expect(sg.renameNoReplace(at('missing'), at('nowhere')), (e) => e.code === 'ENOENT');
        return expect(sg.renameNoReplace(at(from + j), at(to + j)), (v) => v === undefined).then(() => { side[j] = to; });
      }));
    }`,
  dataless: `${prelude}
    fs.writeFileSync(at('placeholder'), '');
    fs.writeFileSync(at('plain'), '');
    kit.setDataless(at('placeholder'), true);
    const checks = [[at('placeholder'), (v) => v === true], [at('plain'), (v) => v === false], [at('missing'), (e) => e.code === 'ENOENT']];
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, (_, j) => {
        const [p, check] = checks[(start + j) % 3];
        return expect(sg.dataless(p), check);
      }));
    }`,
  requestDownload: `${prelude}
    fs.writeFileSync(at('placeholder'), '');
    fs.writeFileSync(at('plain'), '');
    kit.setDataless(at('placeholder'), true);
    const checks = [[at('placeholder'), (v) => v === true], [at('plain'), (v) => v === false], [at('missing'), (v) => v === false]];
    function batch(start, size) {
      return Promise.all(Array.from({ length: size }, (_, j) => {
        const [p, check] = checks[(start + j) % 3];
        return expect(sg.requestDownload(p), check);
      }));
    }`,
};

const results = Object.fromEntries(Object.entries(cases).map(([name, setup]) => {
  const own = fs.mkdtempSync(path.join(folder, `${name}-`));
  return [name, assertSteady(setup, { env: { ...process.env, LOAD_FOLDER: own } })];
}));
// A failure is reported by its own test, not as an unhandled rejection.
for (const result of Object.values(results)) result.catch(() => {});

for (const name of Object.keys(cases)) {
  test(`calls of ${name} leave the open descriptors and memory as they were`, async (t) => {
    t.diagnostic(`${name}: ${(await results[name]).summary}`);
  });
}
