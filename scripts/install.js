'use strict';
// npm's install step. In the project's own checkout it does nothing: there
// scripts/setup builds everything. Installed as a dependency, it keeps the
// prebuilt binary when this Node loads it, and otherwise builds the addon
// from source into build/.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildRuntime, root } = require('./native-build');
const { target } = require('../binary');

const invokedFrom = process.env.INIT_CWD ? path.resolve(process.env.INIT_CWD) : null;
if (invokedFrom && fs.realpathSync(invokedFrom) === fs.realpathSync(root)) process.exit(0);

function loads(folder) {
  const file = path.join(folder, 'stageglass.node');
  if (!fs.existsSync(file)) return false;
  const probe = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)})`], { encoding: 'utf8' });
  return probe.status === 0;
}

// `npm rebuild --build-from-source` (or npm_config_build_from_source=true)
// asks for a build even where a binary loads.
const fromSource = /^(true|1|stageglass)$/.test(process.env.npm_config_build_from_source ?? '');
if (!fromSource && (loads(path.join(root, 'build')) || loads(path.join(root, 'prebuilds', target)))) process.exit(0);

console.log(fromSource ? 'stageglass: building from source, as asked' : `stageglass: no prebuilt binary loads on ${target}; building from source`);
try {
  buildRuntime(path.join(root, 'build'));
} catch (error) {
  console.error(`stageglass: the build from source failed: ${error.message}`);
  process.exit(1);
}
