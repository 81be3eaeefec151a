'use strict';
// lctn, the command-line launcher: it enters the host shipped in
// build/launcher/Frameworks, whose embedded Node runtime runs the sample
// application of build/launcher/Resources/app in the launcher's own process.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function show(lctn, args, env) {
  const result = spawnSync(lctn, args, { encoding: 'utf8', env: { ...process.env, ...env } });
  console.log(`$ lctn ${args.join(' ')}${env ? '    (on a made-up desktop of picture editors)' : ''}`);
  process.stdout.write(result.stdout);
  process.stdout.write(result.stderr);
  console.log(`(exit status ${result.status})`);
}

module.exports = {
  title: 'The lctn launcher',
  async run() {
    const lctn = path.join(require('../../build-folder'), 'launcher', 'bin', 'lctn');
    if (!fs.existsSync(lctn)) {
      console.log(`lctn is not built (${lctn} is missing): run "npm run build"`);
      return;
    }
    show(lctn, ['version']);
    show(lctn, ['keys', '@', '--json']);
    show(lctn, ['keys', 'z', '--layout', 'de']);
    show(lctn, ['volume', os.tmpdir(), '--json']);
    show(lctn, ['apps']);
    const { pictureDesktop } = require(path.join(__dirname, '..', '..', 'fixtures', 'apps-fixture'));
    const { desktop } = pictureDesktop();
    try {
      show(lctn, ['apps'], desktop.env);
    } finally {
      desktop.remove();
    }
    show(lctn, ['frobnicate']);
  },
};
