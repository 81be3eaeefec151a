'use strict';
// The web video player: a window in the desktop model, a player laid over
// its host view, and a page's events played into it, as the callback sees
// them.
module.exports = {
  title: 'The web video player',
  async run() {
    const kit = require('stageglass/testkit');
    const stageglass = require('stageglass');
    if (typeof stageglass.create !== 'function') {
      console.log('the player is not offered on this system');
      return;
    }
    kit.setBundleIdentifier('org.example.lectern');
    const win = kit.openWindow({ width: 1280, height: 720 });
    const keys = JSON.stringify({ plain: { ArrowRight: 'next', ' ': 'pause' }, primary: {} });
    const html = '<!doctype html><iframe src="https://video.example/embed/42" allow="autoplay"></iframe>';
    const received = [];
    const player = stageglass.create(win.handle, html, [160, 90, 960, 540], (json) => {
      received.push(json);
      console.log(`  callback: ${json}`);
    }, true, keys, '/Applications');

    const id = kit.webViews().at(-1);
    const state = kit.webView(id);
    console.log(`web view ${id} loads ${state.html.length} bytes under ${state.baseURL}`);
    console.log(`its frame in the window: [${kit.view(id).frame}], veiled (alpha ${kit.view(id).alpha})`);

    // What the page's input script would post, and what WebKit would ask.
    const names = kit.playerNames();
    const post = (body, mainFrame = true) =>
      kit.postMessage(id, { world: names.inputWorld, name: names.messageHandler, mainFrame, body });
    post({ event: 'frame' });
    post({ event: 'drawn' });
    kit.finishNavigation(id);
    post({ event: 'playing' }, false);
    post('next');
    post({ event: 'link', url: 'https://video.example/watch?v=42' }, false);
    console.log(`navigation to another site: ${kit.navigate(id, { type: 'other', target: 'main', url: 'https://elsewhere.example/' })}`);
    console.log(`a new window was made: ${kit.requestNewWindow(id, { url: 'https://elsewhere.example/' })}`);

    // Events arrive on a later turn of the event loop; the player itself
    // never keeps the loop alive, the timer does.
    await new Promise((resolve) => setTimeout(resolve, 20));
    player.reveal();
    console.log(`revealed: alpha ${kit.view(id).alpha}; a click at the player's centre hits view ${kit.hitTest(win.window, [640, 360])} (the web view is ${id})`);
    player.close();
    console.log(`closed: ${received.length} events received; the web view is ${kit.webViews().includes(id) ? 'still there' : 'gone'}`);
    kit.closeWindow(win.window);
  },
};
