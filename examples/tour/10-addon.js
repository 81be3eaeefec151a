'use strict';
// The addon itself: what it exports here, and whether the player can run.
module.exports = {
  title: 'The addon',
  async run() {
    const stageglass = require('stageglass');
    const functions = Object.keys(stageglass).filter((key) => typeof stageglass[key] === 'function');
    console.log(`functions: ${functions.join(', ') || '(none yet)'}`);
    console.log(`supported (the web video player can run): ${stageglass.supported}`);
    console.log(`create: ${typeof stageglass.create}`);
  },
};
