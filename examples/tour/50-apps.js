'use strict';
// Picture apps: the applications of this machine that can edit PNG pictures,
// or, when it has none, those of a small desktop made for the tour.
const path = require('node:path');

function show(apps) {
  for (const app of apps) {
    const icon = app.icon ? `${app.icon.length}-byte PNG icon` : 'no icon';
    console.log(`  ${app.name}  (${app.path}, ${icon})`);
  }
}

module.exports = {
  title: 'Picture apps',
  async run() {
    const stageglass = require('stageglass');
    const apps = await stageglass.imageApps();
    if (apps.length > 0) {
      console.log(`picture editors of this machine, the default first:`);
      show(apps);
      return;
    }
    console.log('this machine has no picture editors; a small desktop made for the tour has these:');
    const { runIsolated } = require(path.join(__dirname, '..', '..', 'fixtures', 'isolated'));
    const { pictureDesktop } = require(path.join(__dirname, '..', '..', 'fixtures', 'apps-fixture'));
    const { desktop } = pictureDesktop();
    try {
      // The desktop's folders are read through the XDG variables, so it is
      // asked in a process of its own that starts with them set.
      const { json, stderr } = runIsolated(`
        require('stageglass').imageApps().then((apps) => console.log(JSON.stringify(
          apps.map((app) => ({ ...app, icon: app.icon && app.icon.toString('base64') })))));
      `, { env: desktop.env });
      if (!json) throw new Error(`the tour's desktop could not be read: ${stderr}`);
      show(json.map((app) => ({ ...app, icon: app.icon && Buffer.from(app.icon, 'base64'), path: path.relative(desktop.root, app.path) })));
    } finally {
      desktop.remove();
    }
  },
};
