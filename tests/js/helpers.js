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

module.exports = { root, underSanitizer, runIsolated, lastJson, refusal };
