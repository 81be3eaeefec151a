'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runIsolated } = require('./helpers');

// The exported functions in the order registration adds them, then `supported`.
const exportOrder = [
  'hideFromAssistiveTechnology',
  'renameNoReplace',
  'dataless',
  'requestDownload',
  'imageApps',
  'volumeUuidOf',
  'folderStandingsBySecond',
  'folderLocationsBySecond',
  'keysTyping',
  'menuKeys',
  'presentationOptions',
  'followMenus',
  'forcedPreferences',
];

function describeExports(version) {
  const setVersion = version ? `require('stageglass/testkit').setSystemVersion(${version.join(', ')});` : '';
  return runIsolated(`
    ${setVersion}
    const sg = require('stageglass');
    const keys = Object.keys(sg);
    const functions = keys.filter((k) => typeof sg[k] === 'function');
    const names = functions.map((k) => sg[k].name);
    const createDescriptor = Object.getOwnPropertyDescriptor(sg, 'create');
    console.log(JSON.stringify({
      keys, names, supported: sg.supported, create: typeof sg.create,
      createDescriptor: createDescriptor && { writable: createDescriptor.writable, enumerable: createDescriptor.enumerable, configurable: createDescriptor.configurable },
    }));
  `);
}

test('the exports list the thirteen functions in table order, then supported, and never create', () => {
  const { json, stderr } = describeExports();
  assert.ok(json, stderr);
  assert.deepEqual(json.keys, [...exportOrder, 'supported']);
  assert.deepEqual(json.names, exportOrder, 'each function carries its own name');
  assert.equal(json.supported, true);
  assert.equal(json.create, 'function');
  assert.deepEqual(json.createDescriptor, { writable: false, enumerable: false, configurable: false });
});

test('assigning to create does not replace it', () => {
  const { json, stderr } = runIsolated(`
    const sg = require('stageglass');
    const create = sg.create;
    let threw = false;
    try { sg.create = () => 0; } catch { threw = true; }
    console.log(JSON.stringify({ same: sg.create === create, threw }));
  `);
  assert.ok(json, stderr);
  assert.deepEqual(json, { same: true, threw: false });
});

test('supported follows the system version', async (t) => {
  const cases = [
    { version: [12, 6, 0], supported: false },
    { version: [12, 99, 99], supported: false },
    { version: [13, 0, 0], supported: true },
    { version: [15, 1, 2], supported: true },
  ];
  for (const { version, supported } of cases) {
    await t.test(version.join('.'), () => {
      const { json, stderr } = describeExports(version);
      assert.ok(json, stderr);
      assert.equal(json.supported, supported);
      assert.equal(json.create, supported ? 'function' : 'undefined');
      // Every function is there whatever the version.
      assert.deepEqual(json.keys, [...exportOrder, 'supported']);
    });
  }
});

test('loading the addon in a worker thread fails with the main-thread message', () => {
  const { json, stderr } = runIsolated(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker("try { require('stageglass'); require('node:worker_threads').parentPort.postMessage({ loaded: true }); }" +
      " catch (e) { require('node:worker_threads').parentPort.postMessage({ name: e.name, message: e.message, code: e.code ?? null }); }",
      { eval: true });
    worker.on('message', (m) => { console.log(JSON.stringify(m)); });
  `);
  assert.ok(json, stderr);
  assert.deepEqual(json, { name: 'TypeError', message: 'Native web video is main-thread only', code: null });
});

// Loading the file again inside a Worker with an exports object of its own
// whose properties are setters: whatever registration put there before
// refusing would reach the Worker's code, which could then change the
// process-wide presentation options from off the main thread.
test('a registration refused in a worker leaves nothing on the exports object', () => {
  const names = JSON.stringify([...exportOrder, 'supported', 'create']);
  const { json, stderr } = runIsolated(`
    const path = require('node:path');
    const sg = require('stageglass');
    const before = sg.presentationOptions();
    const file = path.join(require('./build-folder'), 'stageglass.node');
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const reached = [];
      const trap = { exports: {} };
      for (const name of workerData.names) {
        Object.defineProperty(trap.exports, name, { configurable: true, set(value) {
          reached.push(name);
          if (name === 'presentationOptions') try { value(2); } catch {}
        } });
      }
      const plain = { exports: {} };
      const refusals = [trap, plain].map((m) => {
        try { process.dlopen(m, workerData.file); return null; } catch (e) { return { name: e.name, message: e.message }; }
      });
      parentPort.postMessage({ refusals, reached, plainKeys: Reflect.ownKeys(plain.exports) });
    \`, { eval: true, workerData: { file, names: ${names} } });
    worker.on('message', (m) => {
      console.log(JSON.stringify({ ...m, optionsBefore: before, optionsAfter: sg.presentationOptions() }));
    });
  `);
  assert.ok(json, stderr);
  const refusal = { name: 'TypeError', message: 'Native web video is main-thread only' };
  assert.deepEqual(json.refusals, [refusal, refusal]);
  assert.deepEqual(json.reached, [], 'no export was handed to the worker');
  assert.deepEqual(json.plainKeys, []);
  assert.equal(json.optionsAfter, json.optionsBefore, 'the process-wide options are unchanged');
});

test('index.js names the build command when the addon is not built', () => {
  const { json, stderr } = runIsolated(`
    try { require('stageglass'); console.log(JSON.stringify({ loaded: true })); }
    catch (e) { console.log(JSON.stringify({ message: e.message })); }
  `, { env: { STAGEGLASS_BUILD_DIR: '/nonexistent-build-folder' } });
  assert.ok(json, stderr);
  assert.match(json.message, /npm run build/);
});

test("the test kit's application calls refuse what they cannot take", async (t) => {
  const testkit = require('stageglass/testkit');
  const cases = [
    { call: 'setSystemVersion', args: [13, 0], message: 'setSystemVersion: takes three non-negative integers (major, minor, patch)' },
    { call: 'setSystemVersion', args: [13, -1, 0], message: 'setSystemVersion: takes three non-negative integers (major, minor, patch)' },
    { call: 'setSystemVersion', args: [13, 0.5, 0], message: 'setSystemVersion: takes three non-negative integers (major, minor, patch)' },
    { call: 'setBundleIdentifier', args: [], message: 'setBundleIdentifier: takes a string or null' },
    { call: 'setBundleIdentifier', args: [7], message: 'setBundleIdentifier: takes a string or null' },
    { call: 'setBundleIdentifier', args: [{}], message: 'setBundleIdentifier: takes a string or null' },
  ];
  for (const { call, args, message } of cases) {
    await t.test(`${call}(${args.map(String).join(', ')})`, () => {
      assert.throws(() => testkit[call](...args), { name: 'TypeError', message });
    });
  }
  // What they take is taken without a word.
  assert.equal(testkit.setBundleIdentifier('org.example.Registration'), undefined);
  assert.equal(testkit.setBundleIdentifier(null), undefined);
});
