'use strict';
// Loads the built addon by path. STAGEGLASS_BUILD_DIR picks another build
// folder (the sanitizer build, for example); the default is build/.
const fs = require('node:fs');
const path = require('node:path');

const file = path.join(require('./build-folder'), 'stageglass.node');

if (!fs.existsSync(file)) {
  throw new Error(`stageglass is not built (${file} is missing): run "npm run build" in ${__dirname}`);
}

module.exports = require(file);
