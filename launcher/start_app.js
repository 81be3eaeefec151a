// Starts the bundle's application in the command-line mode that lctn asks
// for. The host runs this text as the runtime's main script, after Node's own
// start-up and before any code of the application: `require` here loads only
// the runtime's built-in modules, and `bundle` ({ path, app, agent }) is what
// the host learnt of its bundle.
'use strict';
const Module = require('module');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

// What the application may read of the main bundle: its folder and its
// information dictionary's keys that the host knows.
Object.defineProperty(process, 'mainBundle', {
  value: Object.freeze({
    path: bundle.path,
    info: Object.freeze({ LSUIElement: bundle.agent }),
  }),
  enumerable: false,
});

// process.execPath is lctn itself, so spawning it runs the application's
// command-line mode again, as a user typing lctn would. A forked child must
// run the forked module instead: fork hands the child this first argument,
// and the child honours it only with the IPC channel that fork always opens,
// so a user typing it gets no other mode than the application's.
const forkMarker = '--lctn-fork';
const originalFork = childProcess.fork;
childProcess.fork = function fork(modulePath, args, options) {
  if (args != null && typeof args === 'object' && !Array.isArray(args)) {
    options = args;
    args = [];
  }
  options = options ?? {};
  // Anything else is left to fork's own checks; so is another runtime.
  if (typeof options === 'object' && (options.execPath === undefined || options.execPath === process.execPath)) {
    const execArgv = options.execArgv ?? process.execArgv;
    if (Array.isArray(execArgv) && execArgv.length > 0) {
      const error = new TypeError(
        `The option "execArgv" must be empty: the runtime of lctn reads no Node options, and would not read ${JSON.stringify(execArgv)}`,
      );
      error.code = 'ERR_INVALID_ARG_VALUE';
      throw error;
    }
    options = { ...options, execArgv: [forkMarker] };
  }
  return originalFork.call(this, modulePath, args ?? [], options);
};

const userArguments = process.argv.slice(3);
if (userArguments[0] === forkMarker && process.channel) {
  // As Node starts a script: argv holds the runtime, the script, its arguments.
  const script = path.resolve(userArguments[1] ?? '');
  process.argv.splice(1, process.argv.length - 1, script, ...userArguments.slice(2));
  Module.runMain(script);
} else if (!fs.existsSync(path.join(bundle.app, 'package.json'))) {
  process.stderr.write(`lctn: the bundle holds no application (${path.join(bundle.app, 'package.json')} is missing)\n`);
  process.exitCode = 1;
} else {
  // The folder is the entry: its package.json "main" names the file, and its
  // "type" says whether that is a CommonJS or an ECMAScript module.
  Module.runMain(bundle.app);
}
