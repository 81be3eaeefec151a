'use strict';
// Volumes and folders: a volume's UUID, and a folder found again after a
// rename by its volume UUID, inode number and birth second.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// The tests' image helper: a small ext4 image with a UUID of our choosing,
// loop-mounted under a temporary folder and always taken down again.
const { Images, whyNoImages, randomUuid, identityOf } = require('../../fixtures/volume-images');

module.exports = {
  title: 'Volumes and folders',
  async run() {
    const { volumeUuidOf, folderLocationsBySecond } = require('stageglass');
    const here = os.tmpdir();
    console.log(`volume UUID of ${here}: ${volumeUuidOf(here) ?? 'null (that volume has no UUID)'}`);

    const why = whyNoImages();
    if (why) {
      console.log(`finding a folder again needs a mounted ext4 volume with a UUID; no image mounted here: ${why}`);
      return;
    }
    const images = new Images();
    try {
      const point = images.mount(images.make(randomUuid(0x0a)));
      const uuid = volumeUuidOf(point);
      console.log(`an ext4 image mounted at ${point}, volume UUID ${uuid}`);
      fs.mkdirSync(path.join(point, 'Slides'));
      const folder = identityOf(path.join(point, 'Slides'), uuid);
      console.log(`folder "Slides": ${JSON.stringify(folder)}`);
      fs.mkdirSync(path.join(point, 'Archive'));
      fs.renameSync(path.join(point, 'Slides'), path.join(point, 'Archive', 'Slides 2024'));
      const [found] = await folderLocationsBySecond([folder]);
      console.log(`after a rename and a move: ${JSON.stringify(found)}`);
      if (found.standing !== 'present') {
        console.log('(inode numbers resolve to paths only with CAP_DAC_READ_SEARCH; without it every folder is "unknown")');
      }
      fs.rmSync(path.join(point, 'Archive'), { recursive: true });
      const [after] = await folderLocationsBySecond([folder]);
      console.log(`after deleting it: ${JSON.stringify(after)}`);
    } finally {
      images.cleanup();
    }
  },
};
