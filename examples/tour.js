'use strict';
// A tour of what stageglass offers on this machine. Each area adds a part in
// examples/tour/; the parts run in the order of their file names.
const fs = require('node:fs');

// The parts play the page's side on the model; the real engine's part runs
// its player in a process of its own.
process.env.STAGEGLASS_WEB_ENGINE ??= 'model';
const path = require('node:path');

async function main() {
  const folder = path.join(__dirname, 'tour');
  const parts = fs.readdirSync(folder).filter((name) => name.endsWith('.js')).sort();
  for (const name of parts) {
    const part = require(path.join(folder, name));
    console.log(`\n== ${part.title}`);
    await part.run();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
