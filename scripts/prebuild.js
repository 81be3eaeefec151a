'use strict';
// npm's prepack step: the binaries the package ships, in
// prebuilds/<platform>-<arch>/, stripped. STAGEGLASS_PREBUILD_FROM names a
// build folder to take them from instead of building anew (the package's
// own tests use the build they already have).
const path = require('node:path');
const { buildRuntime, copyRuntime, root } = require('./native-build');
const { target } = require('../binary');

const destination = path.join(root, 'prebuilds', target);
const from = process.env.STAGEGLASS_PREBUILD_FROM;
if (from) copyRuntime(path.resolve(root, from), destination, { strip: true });
else buildRuntime(destination, { strip: true });
