'use strict';
// The test kit: drives the desktop model that the addon sees. Load it before
// the addon when a test sets the system version or the bundle identifier.
// It comes from the same folder as the addon, so both share one model.
module.exports = require(require('../binary').locate('stageglass_testkit'));
