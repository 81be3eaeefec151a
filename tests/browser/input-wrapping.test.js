'use strict';
// The browser tests run the input script wrapped as the addon wraps it; this
// holds the two together by reading the user script a real player installs.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runIsolated } = require('../js/helpers');
const { wrapInputScript } = require('./harness');

test('a player injects the input script, wrapped around its keys text, at document start into every frame of one isolated world', (t) => {
  // Text that a format or a replacement pattern would mangle.
  const keys = JSON.stringify({ plain: { x: '%@ %s $& $1 {}' }, primary: { y: '\\u0000;}' } });
  const result = runIsolated(`
    const testkit = require('stageglass/testkit');
    testkit.setBundleIdentifier('com.example.input');
    const stageglass = require('stageglass');
    if (typeof stageglass.create !== 'function') {
      console.log('null');
    } else {
      const { handle } = testkit.openWindow({ width: 800, height: 600 });
      const player = stageglass.create(handle, '<p>page</p>', [0, 0, 100, 100], () => {}, false, ${JSON.stringify(keys)}, '');
      const { userScripts, messageHandlers } = testkit.webView(testkit.webViews().at(-1));
      player.close();
      console.log(JSON.stringify({ userScripts, messageHandlers }));
    }
  `);
  assert.equal(result.status, 0, result.stderr);
  if (result.json === null) {
    t.skip('this build of the addon has no player (create is missing)');
    return;
  }
  const { userScripts, messageHandlers } = result.json;
  assert.equal(userScripts.length, 1);
  const [script] = userScripts;
  assert.equal(script.source, wrapInputScript(keys));
  assert.equal(script.injectionTime, 'documentStart');
  assert.equal(script.mainFrameOnly, false);
  assert.equal(typeof script.world, 'string', 'an isolated world, not the page\'s');
  assert.deepEqual(messageHandlers, [{ world: script.world, name: 'presentation' }]);
});
