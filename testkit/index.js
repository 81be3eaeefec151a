'use strict';
// The test kit: drives the desktop model that the addon sees. Load it before
// the addon when a test sets the system version or the bundle identifier.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const file = path.join(require('../build-folder'), 'stageglass_testkit.node');

if (!fs.existsSync(file)) {
  throw new Error(`the stageglass test kit is not built (${file} is missing): run "npm run build" in ${root}`);
}

module.exports = require(file);
