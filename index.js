'use strict';
// Loads the built addon by path. STAGEGLASS_BUILD_DIR picks another build
// folder (the sanitizer build, for example); the default is build/.
const fs = require('node:fs');
const path = require('node:path');

const folder = process.env.STAGEGLASS_BUILD_DIR
  ? path.resolve(process.env.STAGEGLASS_BUILD_DIR)
  : path.join(__dirname, 'build');
const file = path.join(folder, 'stageglass.node');

if (!fs.existsSync(file)) {
  throw new Error(`stageglass is not built (${file} is missing): run "npm run build" in ${__dirname}`);
}

module.exports = require(file);
