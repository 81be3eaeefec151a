'use strict';
// The test kit: drives the desktop model that the addon sees. Load it before
// the addon when a test sets the system version or the bundle identifier.
// It comes from the same folder as the addon, so both share one model.
const { locate, nativeRequire } = require('../binary');

module.exports = nativeRequire(locate('stageglass_testkit'));
