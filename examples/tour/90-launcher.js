'use strict';
// lctn, the command-line launcher: it enters the host shipped in
// build/launcher/Frameworks, which names the command-line mode and the
// arguments it was handed.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

module.exports = {
  title: 'The lctn launcher',
  async run() {
    const lctn = path.join(require('../../build-folder'), 'launcher', 'bin', 'lctn');
    if (!fs.existsSync(lctn)) {
      console.log(`lctn is not built (${lctn} is missing): run "npm run build"`);
      return;
    }
    const args = ['export', 'talk.lectern', '--json'];
    const result = spawnSync(lctn, args, { encoding: 'utf8' });
    console.log(`$ lctn ${args.join(' ')}`);
    process.stdout.write(result.stdout);
    process.stderr.write(result.stderr);
    console.log(`exit status: ${result.status}`);
  },
};
