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
const root = __dirname.replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
const checkout = fs.existsSync(path.join(root, 'tests'));
const target = `${process.platform}-${process.arch}`;

function folders() {
  if (process.env.STAGEGLASS_BUILD_DIR) return [require('./build-folder')];
  return [path.join(root, 'build'), path.join(root, 'prebuilds', target)];
}

function locate(name) {
  const file = `${name}.node`;
  const found = folders().map((folder) => path.join(folder, file)).find((candidate) => fs.existsSync(candidate));
  if (found) return found;
  const how = checkout
    ? `run "npm run build" in ${root}`
    : `no prebuilt binary fits ${target}: run "npm rebuild stageglass" in your project to build it from source ` +
      '(needs cmake, a C++20 compiler and the -dev packages the README lists)';
  throw new Error(`stageglass is not built (${file} was looked for in ${folders().join(', ')}): ${how}`);
}

module.exports = { locate, folders, target, root, checkout };
