'use strict';
// Shared by the JavaScript tests: a fresh process per script (from the shared
// fixtures), and what a call threw.
const { root, underSanitizer, runIsolated, lastJson } = require('../../fixtures/isolated');

// What `fn` threw, as { name, message, code }, or null when it returned.
function refusal(fn) {
  try {
    fn();
  } catch (error) {
    return { name: error.constructor.name, message: error.message, code: error.code };
  }
  return null;
}

// The environment for a tool the tests run beside the addon (a judge, a
// formatter): this process's, with `extra`, and without the sanitizer
// runtime the sanitized run preloads, which would count the tool's own leaks
// against its status or, in GTK's start, deadlock it.
function toolEnvironment(extra = {}) {
  const env = { ...process.env, ...extra };
  delete env.LD_PRELOAD;
  return env;
}

module.exports = { root, underSanitizer, runIsolated, lastJson, refusal, toolEnvironment };
