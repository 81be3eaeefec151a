'use strict';
// What the player reports while its page runs: script messages, the end of
// a load, the navigation policy, the refusals, an ended content process, and
// how events reach the callback.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runIsolated } = require('./helpers');
const { kit, sg, world, ownURL, page, keys, openPlayer, settle, post } = require('./player_fixture');

test('script messages raise the events of their table, and nothing else', async () => {
  const cases = [
    { what: 'drawn from the main frame', body: { event: 'drawn' }, events: [{ event: 'loaded' }] },
    { what: 'drawn from a subframe', body: { event: 'drawn' }, mainFrame: false, events: [] },
    { what: 'frame from the main frame', body: { event: 'frame' }, events: [] },
    { what: 'playing from the main frame', body: { event: 'playing' }, events: [{ event: 'playing' }] },
    { what: 'playing from a subframe', body: { event: 'playing' }, mainFrame: false, events: [{ event: 'playing' }] },
    { what: 'an https link from a subframe', body: { event: 'link', url: 'https://example.com/a?b=1#c' }, mainFrame: false,
      events: [{ event: 'link', url: 'https://example.com/a?b=1#c' }] },
    { what: 'an https link kept as sent', body: { event: 'link', url: 'https://Example.COM/%7Euser' },
      events: [{ event: 'link', url: 'https://Example.COM/%7Euser' }] },
    { what: 'an http link', body: { event: 'link', url: 'http://example.com/' }, events: [] },
    { what: 'a link whose scheme differs in case', body: { event: 'link', url: 'HTTPS://example.com/' }, events: [] },
    { what: 'a link that does not parse', body: { event: 'link', url: 'https://exa mple.com/' }, events: [] },
    { what: 'a link with a numeric url', body: { event: 'link', url: 5 }, events: [] },
    { what: 'a link without a url', body: { event: 'link' }, events: [] },
    { what: 'a string', body: 'next', events: [{ event: 'command', command: 'next' }] },
    { what: 'a string from a subframe', body: 'back', mainFrame: false, events: [{ event: 'command', command: 'back' }] },
    { what: 'an empty string', body: '', events: [{ event: 'command', command: '' }] },
    { what: 'a number', body: 5, events: [] },
    { what: 'a boolean', body: true, events: [] },
    { what: 'an array', body: ['next'], events: [] },
    { what: 'null', body: null, events: [] },
    { what: 'another event', body: { event: 'paused' }, events: [] },
    { what: 'a numeric event', body: { event: 1 }, events: [] },
    { what: 'a dictionary without an event', body: { command: 'next' }, events: [] },
  ];
  for (const { what, body, mainFrame = true, events } of cases) {
    const { player, id, events: received } = openPlayer();
    assert.equal(post(id, body, { mainFrame }), true, what);
    await settle();
    assert.deepEqual(received(), events, what);
    player.close();
  }
});

test('only the handler "presentation" of the input world receives messages', async () => {
  const { player, id, calls } = openPlayer();
  assert.equal(post(id, 'next', { inWorld: null }), false, 'the page world has no handler');
  assert.equal(post(id, 'next', { inWorld: 'another world' }), false);
  assert.equal(post(id, 'next', { name: 'Presentation' }), false);
  await settle();
  assert.equal(calls.length, 0);
  player.close();
});

test('the callback gets one JSON string with this undefined, later and in order', async () => {
  const { player, id, calls, events } = openPlayer();
  const command = 'quote " slash / backslash \\ newline \n \u00e9 \u{1F600} \u0000';
  post(id, command);
  post(id, { event: 'playing' });
  post(id, 'x'.repeat(1 << 20));
  assert.equal(calls.length, 0, 'never inside the native call that raised it');
  await settle();
  assert.equal(calls.length, 3);
  for (const call of calls) {
    assert.equal(call.self, undefined);
    assert.equal(call.count, 1);
    assert.equal(typeof call.text, 'string');
  }
  assert.deepEqual(events(), [{ event: 'command', command }, { event: 'playing' }, { event: 'command', command: 'x'.repeat(1 << 20) }]);
  player.close();
});

test('a page whose iframe loads reports loaded, not failed', async () => {
  const { player, id, events } = openPlayer();
  post(id, { event: 'frame' });
  post(id, { event: 'drawn' });
  kit.finishNavigation(id);
  await settle();
  assert.deepEqual(events(), [{ event: 'loaded' }]);
  assert.equal(kit.webView(id).loading, false);
  player.close();
});

test('a page that finished without an iframe fails, and a late iframe still loads', async () => {
  const { player, id, events } = openPlayer({ html: '<p>no video</p>' });
  post(id, { event: 'frame' }, { mainFrame: false });  // a subframe's report does not count
  kit.finishNavigation(id);
  post(id, { event: 'frame' });
  post(id, { event: 'drawn' });
  kit.finishNavigation(id);
  post(id, { event: 'frame' });
  post(id, { event: 'drawn' });
  await settle();
  assert.deepEqual(events(), [{ event: 'failed' }, { event: 'loaded' }, { event: 'loaded' }]);
  player.close();
});

test('the navigation policy keeps the page where it is', async () => {
  const cases = [
    ['linkActivated', 'main', ownURL, 'cancel'],
    ['linkActivated', 'sub', 'https://video.example/next', 'cancel'],
    ['linkActivated', null, 'https://video.example/', 'cancel'],
    ['other', 'main', ownURL, 'allow'],
    ['other', 'main', `${ownURL}?slide=3#top`, 'allow'],
    ['reload', 'main', ownURL, 'allow'],
    ['backForward', 'main', ownURL, 'allow'],
    ['formSubmitted', 'main', ownURL, 'allow'],
    ['formResubmitted', 'main', ownURL, 'allow'],
    ['other', 'main', 'http://org.example.show/', 'allow'],
    ['other', 'main', 'https://org.example.show', 'cancel'],
    ['other', 'main', 'https://org.example.show/index.html', 'cancel'],
    ['other', 'main', 'https://Org.Example.Show/', 'cancel'],
    ['other', 'main', 'https://elsewhere.example/', 'cancel'],
    ['other', 'main', 'about:blank', 'cancel'],
    ['other', 'sub', 'https://video.example/embed?autoplay=1', 'allow'],
    ['formSubmitted', 'sub', 'https://video.example/form', 'allow'],
    ['other', 'sub', 'about:blank', 'allow'],
    ['other', 'sub', 'about:blank#x', 'cancel'],
    ['other', 'sub', 'http://video.example/', 'cancel'],
    ['other', 'sub', 'data:text/html,<p>x</p>', 'cancel'],
    ['other', 'sub', 'HTTPS://video.example/', 'cancel'],
    ['other', null, ownURL, 'cancel'],
    ['other', null, 'https://video.example/', 'cancel'],
  ];
  const { player, id, events } = openPlayer();
  for (const [type, target, url, decision] of cases) {
    assert.equal(kit.navigate(id, { type, target, url }), decision, `${type} ${target} ${url}`);
  }
  await settle();
  const refusals = cases.filter((c) => c[3] === 'cancel').length;
  assert.deepEqual(events(), Array.from({ length: refusals }, () => ({ event: 'navigation-refused' })));
  player.close();
});

test('the page cannot open windows, capture, pick files or show panels', async () => {
  const { player, id, events } = openPlayer();
  const views = kit.webViews().length;
  assert.equal(kit.requestNewWindow(id, { url: 'https://elsewhere.example/' }), false);
  assert.equal(kit.webViews().length, views, 'no web view was made');
  for (const type of ['camera', 'microphone', 'cameraAndMicrophone']) assert.equal(kit.requestCapture(id, { type }), 'deny');
  assert.equal(kit.openPanel(id, { allowsMultipleSelection: true }), null);
  assert.equal(kit.alert(id, 'hello'), true);
  assert.equal(kit.confirm(id, 'sure?'), false);
  assert.equal(kit.prompt(id, 'name?', 'someone'), null);
  await settle();
  assert.deepEqual(events(), [{ event: 'new-window-refused' }]);
  player.close();
});

test('an ended content process takes the view out of the window; the player stays open', async () => {
  const { player, id, window, events } = openPlayer();
  kit.terminateContentProcess(id);
  assert.equal(kit.view(id).superview, null);
  assert.equal(kit.webView(id).contentProcess, 'terminated');
  assert.equal(kit.hitTest(window.window, [20, 390]), window.host);
  // Still open: its methods act on the view, which stays out of the window.
  player.layout([0, 0, 50, 60]);
  assert.deepEqual(kit.view(id).frame, [0, 540, 50, 60]);
  player.hide(true);
  assert.equal(kit.view(id).hidden, true);
  post(id, 'next');
  await settle();
  assert.deepEqual(events(), [{ event: 'terminated' }, { event: 'command', command: 'next' }]);
  player.close();
  assert.ok(!kit.webViews().includes(id));
});

test('nothing reaches the callback after close, not even events queued just before it', async () => {
  const { player, id, calls } = openPlayer();
  post(id, 'queued');
  kit.navigate(id, { type: 'linkActivated', target: 'main', url: ownURL });
  const state = kit.webView(id);
  player.close();
  assert.equal(state.navigationDelegate, true, 'the delegates were set until close');
  await settle();
  assert.equal(calls.length, 0);
});

test('close stops loading, clears the delegates, removes the message handler and lets go of the view', () => {
  const win = kit.openWindow({ width: 800, height: 600 });
  const other = openPlayer({ win });
  const { player, id } = openPlayer({ win });
  kit.retainView(id);
  player.close();
  const state = kit.webView(id);
  assert.deepEqual([state.loading, state.navigationDelegate, state.uiDelegate, state.messageHandlers],
    [false, false, false, []]);
  assert.equal(kit.view(id).superview, null);
  assert.deepEqual(kit.view(win.root).subviews, [win.host, other.id]);
  // The closed player no longer answers its page.
  assert.equal(post(id, 'next'), false);
  assert.equal(kit.navigate(id, { type: 'other', target: 'main', url: 'https://elsewhere.example/' }), 'allow');
  // The other player keeps its own handler.
  assert.deepEqual(kit.webView(other.id).messageHandlers, [{ world, name: 'presentation' }]);
  other.player.close();
  kit.destroyView(id);
  assert.ok(!kit.webViews().includes(id));
});

test('a callback that throws is the host\'s to report, and neither later events nor the player stop', () => {
  const source = `
    const kit = require('stageglass/testkit');
    kit.setBundleIdentifier('org.example.show');
    const sg = require('stageglass');
    const w = kit.openWindow({ width: 100, height: 100 });
    const seen = [];
    const errors = [];
    process.on('uncaughtException', (e) => errors.push(e.message));
    const p = sg.create(w.handle, '', [0, 0, 10, 10], (text) => {
      const { command } = JSON.parse(text);
      seen.push(command);
      if (command !== 'quiet') throw new Error('from ' + command);
    }, false, '{}', '');
    const [id] = kit.webViews();
    const send = (body) => kit.postMessage(id, { world: 'Lectern presentation input', name: 'presentation', mainFrame: true, body });
    // Three raised in one turn, so that they travel together, then one on a later turn.
    send('one'); send('two'); send('quiet');
    setTimeout(() => {
      send('four');
      setTimeout(() => {
        p.layout([1, 2, 30, 40]);
        const frame = kit.view(id).frame;
        p.close();
        console.log(JSON.stringify({ seen, errors, frame, open: kit.view(w.root).subviews.includes(id) }));
      }, 20);
    }, 20);
  `;
  const seen = ['one', 'two', 'quiet', 'four'];
  const thrown = ['from one', 'from two', 'from four'];
  // By default the host only warns, once per throw; asked to, it raises each
  // exception as uncaught.
  const warned = runIsolated(source);
  assert.deepEqual(warned.json, { seen, errors: [], frame: [1, 58, 30, 40], open: false }, warned.stderr);
  assert.equal(warned.stderr.match(/\[DEP0168\]/g)?.length, thrown.length, warned.stderr);
  const raised = runIsolated(source, { args: ['--force-node-api-uncaught-exceptions-policy=true'] });
  assert.deepEqual(raised.json, { seen, errors: thrown, frame: [1, 58, 30, 40], open: false }, raised.stderr);
  assert.doesNotMatch(raised.stderr, /DEP0168/);
});

test('a burst reaches the callback whole and in order, and what a callback raises comes after it', async () => {
  const count = 1037; // many deliveries' worth, and not a round number of them
  const win = kit.openWindow({ width: 800, height: 600 });
  const seen = [];
  const before = new Set(kit.webViews());
  const player = sg.create(win.handle, page, [0, 0, 10, 10], (text) => {
    const { command } = JSON.parse(text);
    seen.push(command);
    if (command === '10') post(id, 'raised by 10');
  }, false, keys, '');
  const id = kit.webViews().find((view) => !before.has(view));
  for (let i = 0; i < count; i++) post(id, String(i));
  assert.equal(seen.length, 0);
  for (let round = 0; round < 100 && seen.length < count + 1; round++) await settle();
  const sent = Array.from({ length: count }, (_, i) => String(i));
  assert.deepEqual(seen, [...sent, 'raised by 10']);
  player.close();
});

test('closing the player inside its callback stops the rest of a burst', async () => {
  const win = kit.openWindow({ width: 800, height: 600 });
  const seen = [];
  const before = new Set(kit.webViews());
  let player = null;
  player = sg.create(win.handle, page, [0, 0, 10, 10], (text) => {
    const { command } = JSON.parse(text);
    seen.push(command);
    if (command === 'stop') player.close();
  }, false, keys, '');
  const id = kit.webViews().find((view) => !before.has(view));
  for (const body of ['a', 'b', 'stop', 'c', 'd']) post(id, body);
  await settle();
  await settle();
  assert.deepEqual(seen, ['a', 'b', 'stop']);
});

test('tearing down the environment closes every open player, and none calls back afterwards', () => {
  const source = (exit) => `
    const fs = require('node:fs');
    const kit = require('stageglass/testkit');
    kit.setBundleIdentifier('org.example.show');
    kit.reportWebViewsAtTeardown();
    const sg = require('stageglass');
    const w = kit.openWindow({ width: 100, height: 100 });
    // Keeps the loop going until the last turn, however slowly this starts.
    const alive = setTimeout(() => {}, 600000);
    const players = [0, 1].map((i) => sg.create(w.handle, '', [0, 0, 10, 10], (text) => {
      fs.writeSync(1, JSON.stringify({ callback: i, text }) + '\\n');
      if (text.includes('"first"')) setTimeout(lastTurn, 1);
    }, false, '{}', ''));
    const ids = kit.webViews();
    ids.forEach((id) => kit.retainView(id));
    const send = (id, body) => kit.postMessage(id, { world: 'Lectern presentation input', name: 'presentation', mainFrame: true, body });
    send(ids[0], 'first');
    function lastTurn() {
      clearTimeout(alive);
      // Raised in the loop's last turn: a loop that polls after its timers
      // (libuv before 1.45, as in Node 18) still delivers them in that turn;
      // one that runs its timers last (Node 20) ends first.
      for (const id of ids) send(id, 'late');
      fs.writeSync(1, JSON.stringify({ ending: kit.view(w.root).subviews.length }) + '\\n');
      ${exit ? 'process.exit(0);' : ''}
    }
    process.on('exit', () => {
      // Teardown has begun: an event raised now never reaches a callback.
      // Writing through process.stdout leaves a handle that the teardown
      // closes by running the loop once more, while the players' queues
      // still hold these events.
      for (const id of ids) send(id, 'after exit');
      process.stdout.write(JSON.stringify({ exiting: true }) + '\\n');
    });
  `;
  const record = (i, command) => ({ callback: i, text: JSON.stringify({ event: 'command', command }) });
  for (const exit of [false, true]) {
    // process.exit skips the teardown, so under the leak checker everything
    // the runtime still holds would count as leaked; only that child is spared.
    const env = exit ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` } : {};
    const { status, stdout, stderr } = runIsolated(source(exit), { env });
    assert.equal(status, 0, stderr);
    const lines = stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(lines.slice(0, 2), [record(0, 'first'), { ending: 3 }], stdout);
    let rest = lines.slice(2);
    // The last turn's events come whole and in order, or not at all.
    if ('callback' in (rest[0] ?? {})) {
      assert.deepEqual(rest.slice(0, 2), [record(0, 'late'), record(1, 'late')], stdout);
      rest = rest.slice(2);
    }
    assert.deepEqual(rest[0], { exiting: true }, stdout);
    if (exit) {
      // process.exit ends the process without tearing the environment down.
      assert.equal(rest.length, 1, stdout);
    } else {
      // Both players were closed before the report was written, and nothing
      // called back in between.
      const closed = { superview: null, navigationDelegate: false, uiDelegate: false, messageHandlers: 0, loading: false };
      assert.equal(rest.length, 2, stdout);
      assert.deepEqual(rest[1].teardown.map(({ id, ...rest }) => rest), [closed, closed], stdout);
    }
  }
});

test('asking twice for the teardown report installs it once', () => {
  const { status, signal, stdout, stderr } = runIsolated(`
    const kit = require('stageglass/testkit');
    kit.reportWebViewsAtTeardown();
    kit.reportWebViewsAtTeardown();
  `);
  assert.deepEqual({ status, signal }, { status: 0, signal: null }, stderr);
  assert.deepEqual(stdout.trim().split('\n').map((line) => JSON.parse(line)), [{ teardown: [] }]);
});
