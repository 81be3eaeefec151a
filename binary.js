'use strict';
// Where the compiled parts of the package are, for index.js and the test kit.
//
// In order: STAGEGLASS_BUILD_DIR when it is set (the sanitizer build, say);
// build/ when it holds the file (a checkout's own build, or a build made on
// install because no prebuilt binary fitted); prebuilds/<platform>-<arch>/,
// the binaries the package ships. The addon, the test kit and the desktop
// model they share always come from one folder: the model is found beside
// them through their $ORIGIN run path, and two copies of it in one process
// would be two desktops.
const fs = require('node:fs');
const path = require('node:path');

// Inside an Electron application's archive the binaries are unpacked beside
// it (app.asar.unpacked): loading them from there keeps the desktop model
// findable through the addon's $ORIGIN run path.
const archived = /[\\/]app\.asar[\\/]/.test(__dirname);
const root = __dirname.replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
const checkout = fs.existsSync(path.join(root, 'tests'));
const target = `${process.platform}-${process.arch}`;

// The libraries a binary of the folder needs beside it, and the engine's
// helper and extension, which ship where they were built: a folder that
// holds the addon without them was only partly copied (or unpacked).
const companions = ['libstageglass_desktop.so'];
const engineCompanions = ['stageglass-engine', path.join('stageglass-web-extension', 'stageglass-web-extension.so')];

// Whether this file still lies in the package it came with. A bundler that
// took it into a bundle leaves __dirname naming the bundle's folder, where
// none of the package's files are.
function inItsPackage() {
  try {
    return JSON.parse(fs.readFileSync(path.join(__dirname, 'package.json'), 'utf8')).name === 'stageglass';
  } catch {
    return false;
  }
}

function folders() {
  if (process.env.STAGEGLASS_BUILD_DIR) return [require('./build-folder')];
  return [path.join(root, 'build'), path.join(root, 'prebuilds', target)];
}

// What to do about it, for the bundlers an Electron application's main
// process is built with, and for the packagers' archives.
const keepOutside =
  'stageglass must stay outside the bundle, in node_modules, with its compiled files beside it: mark it external ' +
  '(esbuild: --external:stageglass; webpack: externals: { stageglass: "commonjs stageglass", ' +
  '"stageglass/testkit": "commonjs stageglass/testkit" }; Rollup and Vite: external: [/^stageglass(\\/|$)/]), ' +
  'or set STAGEGLASS_BUILD_DIR to the absolute path of a folder that holds stageglass.node and libstageglass_desktop.so';

const unpackAll =
  'unpack the whole folder, not only the .node files (electron-builder: "asarUnpack": ' +
  '["node_modules/stageglass/prebuilds/**", "node_modules/stageglass/build/**"]; @electron/packager and Electron Forge: ' +
  "asar: { unpackDir: 'node_modules/stageglass/{prebuilds,build}' })";

function locate(name) {
  const file = `${name}.node`;
  if (!process.env.STAGEGLASS_BUILD_DIR && !inItsPackage()) {
    throw new Error(`stageglass was bundled: its loader runs from ${__dirname}, which is not the stageglass package, ` +
      `so ${file} cannot be found beside it. ${keepOutside}`);
  }
  const found = folders().map((folder) => path.join(folder, file)).find((candidate) => fs.existsSync(candidate));
  if (found) {
    if (archived) {
      // What the archive holds beside the binary but was left packed.
      const folder = path.dirname(found);
      const packed = folder.replace(/([\\/])app\.asar\.unpacked([\\/])/, '$1app.asar$2');
      const left = [...companions, ...engineCompanions.filter((companion) => fs.existsSync(path.join(packed, companion)))]
        .filter((companion) => !fs.existsSync(path.join(folder, companion)));
      if (left.length > 0) {
        throw new Error(`stageglass is only partly unpacked from the application's archive: ${left.join(', ')} ` +
          `${left.length === 1 ? 'is' : 'are'} missing from ${folder}, and a library or program inside app.asar cannot ` +
          `be loaded or run: ${unpackAll}`);
      }
    }
    return found;
  }
  const how = checkout
    ? `run "npm run build" in ${root}`
    : `no prebuilt binary fits ${target}: run "npm rebuild stageglass" in your project to build it from source ` +
      '(needs cmake, a C++20 compiler and the -dev packages the README lists)';
  throw new Error(`stageglass is not built (${file} was looked for in ${folders().join(', ')}): ${how}`);
}

// require, even inside a webpack bundle, whose own require cannot load a
// file by a path known only at run time.
const nativeRequire = typeof __non_webpack_require__ === 'function' ? __non_webpack_require__ : require;

module.exports = { locate, folders, target, root, checkout, nativeRequire };
