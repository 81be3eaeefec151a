'use strict';
// Every JavaScript block of the README and docs/ runs as a reader would run
// it: in a folder of its own holding the files the examples name, with the
// package installed there, a window made by the test kit where an example
// takes Electron's `win`, and an empty desktop (no applications, no themes)
// so that nothing depends on what this machine has installed. Shell blocks
// install into the system or run whole suites, so they are checked as valid
// shell; JSON blocks must parse.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('./helpers');
const { allBlocks, javascript } = require('./doc-blocks');

// What an Electron main process would have at hand: the window's handle.
const prelude = `
const testkit = require('stageglass/testkit');
testkit.setBundleIdentifier('org.example.Lectern');
const opened = testkit.openWindow({ width: 1280, height: 720 });
globalThis.win = { getNativeWindowHandle: () => opened.handle };
`;

function readerFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-docs-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.mkdirSync(path.join(folder, 'node_modules'));
  fs.symlinkSync(root, path.join(folder, 'node_modules', 'stageglass'));
  fs.writeFileSync(path.join(folder, 'prelude.cjs'), prelude);
  for (const name of ['home', 'data', 'config', 'system-data']) fs.mkdirSync(path.join(folder, name));
  return folder;
}

function placeholders(folder) {
  fs.writeFileSync(path.join(folder, 'draft.lctn'), 'a talk\n');
  fs.rmSync(path.join(folder, 'talk.lctn'), { force: true });
  fs.mkdirSync(path.join(folder, 'Talk'), { recursive: true });
}

const blocks = allBlocks();

test('the README and docs have JavaScript examples to run', () => {
  assert.ok(blocks.filter(javascript).length >= 8);
});

test('every JavaScript block of the README and docs runs', async (t) => {
  const folder = readerFolder(t);
  const env = {
    ...process.env,
    HOME: path.join(folder, 'home'),
    XDG_DATA_HOME: path.join(folder, 'data'),
    XDG_CONFIG_HOME: path.join(folder, 'config'),
    XDG_DATA_DIRS: path.join(folder, 'system-data'),
  };
  for (const block of blocks.filter(javascript)) {
    await t.test(`${block.file}:${block.line}`, () => {
      placeholders(folder);
      const file = path.join(folder, `example-${block.line}.${block.module ? 'mjs' : 'cjs'}`);
      fs.writeFileSync(file, block.code);
      const result = spawnSync(process.execPath, ['--require', path.join(folder, 'prelude.cjs'), file], {
        cwd: folder, env, encoding: 'utf8', timeout: 120_000,
      });
      assert.equal(result.error, undefined, String(result.error));
      assert.equal(result.status, 0, `${block.file}:${block.line} failed (${result.status ?? result.signal}):\n${block.code}\n${result.stderr}`);
      assert.equal(result.stderr, '', `${block.file}:${block.line} wrote to standard error`);
    });
  }
});

test('every shell block is valid shell and every JSON block parses', async (t) => {
  for (const block of blocks) {
    if (block.lang === 'sh' || block.lang === 'bash') {
      await t.test(`${block.file}:${block.line} (shell)`, () => {
        const result = spawnSync('bash', ['-n'], { input: block.code, encoding: 'utf8' });
        assert.equal(result.status, 0, result.stderr);
      });
    } else if (block.lang === 'json') {
      await t.test(`${block.file}:${block.line} (JSON)`, () => {
        assert.doesNotThrow(() => JSON.parse(block.code));
      });
    }
  }
});
