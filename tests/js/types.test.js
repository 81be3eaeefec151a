'use strict';
// The declarations as a TypeScript application meets them, with the compiler
// from npm in strict mode: the README's and docs' own JavaScript, a consumer
// in TypeScript (CommonJS and ES module) that also states what must not
// compile, the test kit's declarations, and the Electron example's main
// process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, toolEnvironment } = require('./helpers');
const { allBlocks, javascript } = require('./doc-blocks');

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

// Each `@ts-expect-error` below is a call the addon refuses at run time; the
// compiler fails the test if such a line compiles.
const consumer = `
import stageglass = require('stageglass');

export async function use(handle: Buffer): Promise<void> {
  if (stageglass.supported) {
    const player = stageglass.create(handle, '<p></p>', [0, 0, 640, 360], (json: string) => {
      const record: stageglass.PlayerEvent = JSON.parse(json);
      if (record.event === 'command') console.log(record.command.toUpperCase());
    }, true, '{"plain":{},"primary":{}}', '');
    player.layout([0, 0, 1280, 720]);
    player.close();
  }
  // @ts-expect-error create is absent where the player cannot run, so it needs the check
  stageglass.create(handle, '', [0, 0, 1, 1], () => {}, true, '{}', '');

  const options: number = stageglass.presentationOptions();
  stageglass.presentationOptions(options | 2);
  // @ts-expect-error undefined is refused ("presentationOptions takes a number")
  stageglass.presentationOptions(undefined);
  // @ts-expect-error a string is refused too
  stageglass.presentationOptions('2');

  const volume = stageglass.volumeUuidOf('/');
  if (volume !== null) {
    const standings: stageglass.FolderStanding[] = await stageglass.folderStandingsBySecond([{ volume, ino: '2', born: '0' }]);
    const stored: Record<string, unknown> = JSON.parse('{}');
    const [location] = await stageglass.folderLocationsBySecond([stored]);
    if (location?.standing === 'present') console.log(location.path, location.inTrash, standings);
  }
  // @ts-expect-error folder identities are objects
  await stageglass.folderStandingsBySecond(['0a1b', 2, null]);

  try {
    await stageglass.renameNoReplace('a', 'b');
  } catch (error) {
    const failure = error as stageglass.FileCallError;
    console.log(failure.code, failure.errno, failure.dest);
  }
  const typed = stageglass.keysTyping('@', 'us');
  if (typed?.shift) console.log(typed.key);
  const apps: stageglass.PictureApp[] = await stageglass.imageApps();
  const icon: Buffer | undefined = apps[0]?.icon;
  const keys: stageglass.MenuKey[] = stageglass.menuKeys();
  stageglass.followMenus(function (tracking) { console.log(this === globalThis, tracking, icon, keys); });
  const forced = stageglass.forcedPreferences('org.example.Lectern', ['AutoUpdate']);
  console.log(forced?.AutoUpdate, stageglass.forcedPreferences(1, 2));
  // @ts-expect-error the handle is a Buffer
  stageglass.hideFromAssistiveTechnology(42);
}
`;

const esmConsumer = `
import { renameNoReplace, supported, create, imageApps, type FileCallError } from 'stageglass';
import stageglass from 'stageglass';
import { webEngine, openWindow } from 'stageglass/testkit';
import testkit from 'stageglass/testkit';

try {
  await renameNoReplace('a', 'b');
} catch (error) {
  // The two shapes a file call rejects with, told apart by code.
  const failure = error as FileCallError;
  if (failure.code === 'ENOMEM') {
    // @ts-expect-error memory running out carries no system error number
    failure.errno.toFixed();
  } else {
    console.log(failure.errno.toFixed(), failure.syscall, failure.path.length, failure.dest);
  }
}
const apps = await imageApps();
if (supported && create) create(Buffer.alloc(8), '', [0, 0, 1, 1], () => {}, false, '{}', '');
const engine: 'webkit' | 'model' = webEngine();
console.log(apps.length, stageglass.menuKeys().length, engine, openWindow({ width: 1, height: 1 }).handle, testkit.webViews());
// @ts-expect-error a window needs its size
openWindow({});
`;

const testkitConsumer = `
import testkit = require('stageglass/testkit');

const opened = testkit.openWindow({ width: 800, height: 600, flipped: true });
const view: testkit.ViewState | null = testkit.view(opened.host);
const child = testkit.addView(opened.root, [0, 0, 10, 10]);
testkit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 }] }]);
testkit.installLayout('table', (keyCode, state) => (keyCode === 0 && state === 0 ? 'a' : null));
const state = testkit.webView(1);
console.log(view?.frame[2], child, state?.configuration.mediaTypesRequiringUserAction, opened.handle.length);
// @ts-expect-error a window needs its size
testkit.openWindow({});

export async function appWindow(): Promise<number> {
  const app: testkit.X11Window = testkit.x11Window({ width: 320, height: 200, background: [255, 255, 255] });
  testkit.moveX11Window(app.xid, [10, 10, 640, 400]);
  const [first]: testkit.Point[] = testkit.x11Clicks(app.xid);
  const png: Buffer = await testkit.screenshot(app.xid);
  testkit.destroyX11Window(app.xid);
  testkit.setX11Resources('Xft.dpi: 192');
  testkit.setX11Resources(null);
  const seen = testkit.x11Geometry(app.xid);
  const children: number[] = seen ? seen.children : [];
  // @ts-expect-error the resources are one text
  testkit.setX11Resources(['Xft.dpi: 192']);
  // @ts-expect-error a colour is three channels
  testkit.x11Window({ width: 1, height: 1, background: [1, 2] });
  return png.length + app.handle.length + (first?.[0] ?? 0) + children.length + (seen?.frame[0] ?? 0);
}
`;

function project(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-types-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  fs.mkdirSync(path.join(folder, 'node_modules'));
  fs.symlinkSync(root, path.join(folder, 'node_modules', 'stageglass'));
  fs.symlinkSync(path.join(root, 'node_modules', '@types'), path.join(folder, 'node_modules', '@types'));
  return folder;
}

function compile(folder, files) {
  fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, allowJs: true, checkJs: true, target: 'es2022',
      module: 'nodenext', moduleResolution: 'nodenext', types: ['node'], skipLibCheck: false,
    },
    files,
  }));
  // The compiler loads nothing of the addon's.
  return spawnSync(process.execPath, [tsc, '-p', folder], { cwd: folder, env: toolEnvironment(), encoding: 'utf8', timeout: 300_000 });
}

test('tsc --strict accepts the documented uses and refuses what the addon refuses', { timeout: 600_000 }, (t) => {
  const folder = project(t);
  const files = [];
  const write = (name, text) => { fs.writeFileSync(path.join(folder, name), text); files.push(name); };
  write('consumer.ts', consumer);
  write('consumer-esm.mts', esmConsumer);
  write('testkit-consumer.ts', testkitConsumer);
  // Every name the addon and the test kit really export is declared.
  const addonNames = Object.getOwnPropertyNames(require('stageglass'));
  const testkitNames = Object.getOwnPropertyNames(require('stageglass/testkit'));
  write('every-export.ts', [
    "import stageglass = require('stageglass');",
    "import testkit = require('stageglass/testkit');",
    ...addonNames.map((name) => `void stageglass.${name};`),
    ...testkitNames.map((name) => `void testkit.${name};`),
  ].join('\n') + '\n');
  // And as the ES modules' named bindings (create is one even where absent).
  write('every-export-esm.mts', [
    `import { ${[...new Set([...addonNames, 'create'])].join(', ')} } from 'stageglass';`,
    `import { ${testkitNames.join(', ')} } from 'stageglass/testkit';`,
    `console.log(${[...new Set([...addonNames, 'create', ...testkitNames])].join(', ')});`,
  ].join('\n') + '\n');
  // What the examples take from an Electron main process.
  write('globals.d.ts', 'declare var win: { getNativeWindowHandle(): Buffer };\n');
  for (const block of allBlocks().filter(javascript)) {
    const name = `${block.file.replace(/\W/g, '-')}-${block.line}.${block.module ? 'mjs' : 'cjs'}`;
    write(name, `// ${block.file}:${block.line}\n${block.code}${block.module ? '' : 'module.exports = {};\n'}`);
  }
  const example = path.join(root, 'examples', 'electron');
  for (const name of ['main.js', 'electron.d.ts']) {
    fs.copyFileSync(path.join(example, name), path.join(folder, `electron-${name}`));
    files.push(`electron-${name}`);
  }
  const result = compile(folder, files);
  assert.equal(result.error, undefined, String(result.error));
  assert.equal(result.status, 0, `${result.stdout}${result.stderr}`);
});

// The check a package's types are judged by: for each entry point and each
// way of loading it, the declarations TypeScript picks (nodenext) are in the
// module format of the file Node runs. A CommonJS declaration for an ES
// module (or the reverse) type-checks code that then fails when it runs.
test('each entry point\'s declarations are in the module format of the file Node loads for it', (t) => {
  const ts = require(path.join(root, 'node_modules', 'typescript'));
  const folder = project(t);
  const options = { module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext, strict: true };
  const formatOf = (file) => {
    if (/\.d\.mts$|\.mjs$/.test(file)) return 'esm';
    if (/\.d\.cts$|\.cjs$/.test(file)) return 'cjs';
    const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
    return manifest.type === 'module' ? 'esm' : 'cjs';
  };
  // Where Node itself resolves each entry point, imported and required.
  const resolver = path.join(folder, 'resolve.mjs');
  fs.writeFileSync(resolver, `
    import { createRequire } from 'node:module';
    const require = createRequire(import.meta.url);
    const out = {};
    for (const entry of ['stageglass', 'stageglass/testkit']) {
      out[entry] = { import: new URL(import.meta.resolve(entry)).pathname, require: require.resolve(entry) };
    }
    console.log(JSON.stringify(out));
  `);
  const resolved = spawnSync(process.execPath, [resolver], { cwd: folder, encoding: 'utf8' });
  assert.equal(resolved.status, 0, resolved.stderr);
  const runtime = JSON.parse(resolved.stdout);
  for (const entry of ['stageglass', 'stageglass/testkit']) {
    for (const [mode, from, kind] of [['import', 'consumer.mts', ts.ModuleKind.ESNext], ['require', 'consumer.cts', ts.ModuleKind.CommonJS]]) {
      const found = ts.resolveModuleName(entry, path.join(folder, from), options, ts.sys, undefined, undefined, kind).resolvedModule;
      assert.ok(found, `TypeScript finds declarations for ${mode} ${entry}`);
      assert.equal(formatOf(found.resolvedFileName), formatOf(runtime[entry][mode]),
        `${mode} ${entry}: declarations ${path.relative(root, fs.realpathSync(found.resolvedFileName))} for ${path.relative(root, runtime[entry][mode])}`);
    }
  }
});

test('the ES module entries name every export of the CommonJS ones, the test kit\'s calls included', async () => {
  const [addon, kit] = await Promise.all([import('stageglass'), import('stageglass/testkit')]);
  const named = (module) => Object.keys(module).filter((name) => name !== 'default').sort();
  assert.deepEqual(named(kit), Object.getOwnPropertyNames(require('stageglass/testkit')).sort(),
    'every call of the test kit is a named binding of testkit/index.mjs (and declared in testkit/index.d.mts)');
  assert.ok(named(kit).every((name) => kit[name] === kit.default[name]));
  assert.deepEqual(named(addon).filter((name) => name !== 'create'), Object.keys(require('stageglass')).sort());
});
