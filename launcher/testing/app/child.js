'use strict';
// Forked by the test application: it reports how it was started.
process.send({ argv: process.argv.slice(2), script: process.argv[1], execPath: process.execPath, bundle: Boolean(process.mainBundle) });
