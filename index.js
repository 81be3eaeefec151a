'use strict';
// The addon, from the folder binary.js picks: a build of this checkout, a
// build made on install, or the prebuilt binary the package ships.
const { locate, nativeRequire } = require('./binary');

module.exports = nativeRequire(locate('stageglass'));
