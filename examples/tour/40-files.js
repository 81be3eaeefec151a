'use strict';
// File calls: a rename that never replaces, and dataless placeholders as the
// desktop model's cloud store holds them.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

module.exports = {
  title: 'File calls',
  async run() {
    const { renameNoReplace, dataless, requestDownload } = require('stageglass');
    const testkit = require('stageglass/testkit');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-tour-files-'));
    try {
      const draft = path.join(folder, 'draft.lctn');
      const talk = path.join(folder, 'talk.lctn');
      fs.writeFileSync(draft, 'the draft');
      fs.writeFileSync(talk, 'the talk');

      try {
        await renameNoReplace(draft, talk);
      } catch (error) {
        console.log(`renameNoReplace onto an existing file: ${error.code} (errno ${error.errno}, syscall ${error.syscall})`);
        console.log(`  ${error.message.replaceAll(folder, '<folder>')}`);
      }
      console.log(`  talk.lctn still holds "${fs.readFileSync(talk, 'utf8')}"`);
      await renameNoReplace(draft, path.join(folder, 'final.lctn'));
      console.log('renameNoReplace to a free name: done');

      console.log(`dataless(talk.lctn) as a local file: ${await dataless(talk)}`);
      testkit.setDataless(talk, true);
      fs.symlinkSync('talk.lctn', path.join(folder, 'shortcut'));
      console.log(`marked dataless in the cloud store: ${await dataless(talk)}, through a link: ${await dataless(path.join(folder, 'shortcut'))}`);
      console.log(`requestDownload(talk.lctn): ${await requestDownload(talk)}; of a missing file: ${await requestDownload(path.join(folder, 'missing'))}`);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  },
};
