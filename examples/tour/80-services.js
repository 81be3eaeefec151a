'use strict';
// Window and application services: presentation options, hiding a window
// from assistive technology, and the preferences an administrator forces.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

module.exports = {
  title: 'Window and application services',
  async run() {
    const stageglass = require('stageglass');
    const testkit = require('stageglass/testkit');
    const { presentationOptions, hideFromAssistiveTechnology, forcedPreferences } = stageglass;

    const hideDock = 1 << 1;
    const hideMenuBar = 1 << 3;
    console.log(`presentation options now: ${presentationOptions()}`);
    console.log(`hide the Dock and the menu bar: ${presentationOptions(hideDock | hideMenuBar)}`);
    try {
      presentationOptions(hideMenuBar);
    } catch (error) {
      console.log(`hide the menu bar alone is refused: ${error.message}`);
    }
    console.log(`back to the default: ${presentationOptions(0)}`);

    // A window of the desktop model stands for the host's presentation window.
    const window = testkit.openWindow({ width: 1280, height: 720 });
    console.log(`window exposed to assistive technology: ${testkit.windowAccessibility(window.host).element}`);
    console.log(`hideFromAssistiveTechnology: ${hideFromAssistiveTechnology(window.handle)}`);
    console.log(`window exposed to assistive technology: ${testkit.windowAccessibility(window.host).element}`);
    testkit.closeWindow(window.window);
    console.log(`the same handle once the window is closed: ${hideFromAssistiveTechnology(window.handle)}`);

    const keys = ['AutoUpdate', 'Server', 'Theme'];
    console.log(`forced on org.example.Lectern by this machine's administrator: ${JSON.stringify(forcedPreferences('org.example.Lectern', keys))}`);
    if (process.getuid?.() !== 0) {
      console.log('(run as root to see a managed folder of the tour\'s own at work)');
      return;
    }
    const base = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-tour-'));
    try {
      const app = path.join(base, 'org.example.Lectern');
      fs.mkdirSync(app, { mode: 0o755 });
      fs.writeFileSync(path.join(app, '10-site.json'), JSON.stringify({ AutoUpdate: false, Server: 'https://slides.example', Theme: ['dark'] }), { mode: 0o644 });
      fs.writeFileSync(path.join(app, '20-user.json'), JSON.stringify({ Server: 'https://elsewhere.example' }), { mode: 0o644 });
      fs.chownSync(path.join(app, '20-user.json'), 65534, 65534); // a user's file forces nothing
      testkit.setManagedPreferencesFolder(base);
      console.log(`forced from a tour folder (an array and a user's file left out): ${JSON.stringify(forcedPreferences('org.example.Lectern', keys))}`);
    } finally {
      testkit.setManagedPreferencesFolder(null);
      fs.rmSync(base, { recursive: true, force: true });
    }
  },
};
