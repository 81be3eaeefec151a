// @ts-check
'use strict';
// The main process of a small presentation application: one window, the
// addon loaded here (never in a renderer), and a player laid into the window
// where the platform can place one.
const { app, BrowserWindow } = require('electron');
const stageglass = require('stageglass');

const keys = JSON.stringify({
  plain: { ArrowRight: 'next', ArrowLeft: 'previous', ' ': 'pause' },
  primary: {},
});

/** @param {import('electron').BrowserWindow} win */
function showTalk(win) {
  if (!stageglass.supported) {
    console.log('no web video player on this system');
    return;
  }
  const html = '<iframe src="https://www.example.com/talk.webm" width="960" height="540"></iframe>';
  const [width, height] = win.getContentSize();
  /** @type {import('stageglass').Player | undefined} */
  let player;
  try {
    player = stageglass.create(win.getNativeWindowHandle(), html, [0, 0, width, height], (json) => {
      const record = JSON.parse(json);
      if (record.event === 'loaded') player?.reveal();
      if (record.event === 'command') win.webContents.send('command', record.command);
      if (record.event === 'terminated') console.log('the page ended; it can be made again');
    }, true, keys, '');
  } catch (error) {
    // On Linux the handle is the window's X11 id: an application running
    // on Wayland has none ("The native window must be open"); started with
    // --ozone-platform=x11 it has, and the player is laid into it.
    console.log(`no player in this window: ${error instanceof Error ? error.message : error}`);
    return;
  }
  const placed = player;
  win.on('resize', () => {
    const [w, h] = win.getContentSize();
    placed.layout([0, 0, w, h]);
  });
  win.on('closed', () => placed.close());
}

app.whenReady().then(async () => {
  const win = new BrowserWindow({ width: 1280, height: 720 });
  await win.loadURL('data:text/html,<body style="background:black"></body>');
  console.log('picture editors:', (await stageglass.imageApps()).map((entry) => entry.name));
  console.log('forced:', stageglass.forcedPreferences('org.example.Lectern', ['AutoUpdate']));
  console.log('Command-key for "@":', stageglass.keysTyping('@'));
  showTalk(win);
});

app.on('window-all-closed', () => app.quit());
