'use strict';
// The build folder that the loaders, the tests, the tour and the benchmarks
// read: STAGEGLASS_BUILD_DIR when set (a relative one counts from the
// project's root, as scripts/build takes it), else build/.
const path = require('node:path');

module.exports = path.resolve(__dirname, process.env.STAGEGLASS_BUILD_DIR || 'build');
