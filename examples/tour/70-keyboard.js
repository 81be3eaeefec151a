'use strict';
// Key typing: the Command-key combination that names a few characters on a
// few of the installed layouts, and the current one.
module.exports = {
  title: 'Keyboard and menus',
  async run() {
    const { keysTyping, menuKeys } = require('stageglass');
    const describe = (result) => {
      if (result === null) return '—';
      return `⌘${result.shift ? '⇧' : ''}${result.key}${result.typed ? ' (typed)' : ''}`;
    };
    const characters = ['a', 'z', '1', '@', '"', '^', 'é', 'ß'];
    const layouts = ['us', 'us+dvorak', 'fr', 'de'];
    console.log(`${'layout'.padEnd(12)}${characters.map((ch) => ch.padEnd(14)).join('')}`);
    for (const id of layouts) {
      console.log(`${id.padEnd(12)}${characters.map((ch) => describe(keysTyping(ch, id)).padEnd(14)).join('')}`);
    }
    console.log(`current     ${characters.map((ch) => describe(keysTyping(ch)).padEnd(14)).join('')}`);

    // A main menu built through the test kit, as the desktop model holds it.
    const kit = require('stageglass/testkit');
    const COMMAND = 1 << 20, SHIFT = 1 << 17, OPTION = 1 << 19;
    kit.setMainMenu([
      { title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: COMMAND }] },
      { title: 'Edit', submenu: [
        { title: 'Copy', key: 'c', modifiers: COMMAND },
        { title: 'Find', submenu: [{ title: 'Find Next', key: 'g', modifiers: COMMAND }, { title: 'Find Previous', key: 'g', modifiers: COMMAND | SHIFT }] },
      ] },
      { title: 'Slide', submenu: [{ title: 'Play from Start', key: 'p', modifiers: COMMAND | OPTION }] },
    ]);
    for (const { path, key, modifiers } of menuKeys()) console.log(`menu: ${path.join(' > ').padEnd(28)} ${[...modifiers, key].join('+')}`);

    const { followMenus } = require('stageglass');
    const heard = [];
    followMenus((tracking) => heard.push(tracking));
    kit.beginMenuTracking(); // the menu bar opens
    kit.beginMenuTracking(); // a submenu opens inside it
    kit.endMenuTracking();
    kit.endMenuTracking();
    await new Promise((resolve) => setTimeout(resolve, 20));
    console.log(`menu tracking as the callback heard it: ${heard.join(', ')}`);
    kit.setMainMenu(null);
  },
};
