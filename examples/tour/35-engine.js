'use strict';
// The player on the real web engine: a page with a short generated video,
// its events as they come, and a snapshot of what it shows; then the same
// player laid into an application's own window, and a screenshot of that
// whole window. It runs in a
// process of its own, since a process chooses its engine once, and the
// other parts of the tour play the page's side on the model.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { displayMissing, startDisplay, have } = require('../../fixtures/engine-display');

const child = `
const fs = require('node:fs');
const kit = require('stageglass/testkit');
kit.setBundleIdentifier('org.example.lectern');
const stageglass = require('stageglass');
if (kit.webEngine() !== 'webkit') {
  console.log('the real engine is not available here (build it with WebKitGTK installed: scripts/install-deps)');
  process.exit(0);
}
const video = fs.readFileSync(process.env.TOUR_VIDEO).toString('base64');
const html = '<!doctype html><style>html,body{margin:0;background:#202830}video{display:block}</style>' +
  '<video src="data:video/webm;base64,' + video + '" autoplay muted loop playsinline width=480 height=270></video>' +
  '<iframe src="about:blank" style="display:none"></iframe>';
const win = kit.openWindow({ width: 800, height: 450 });
const keep = setInterval(() => {}, 1000);
let player;
player = stageglass.create(win.handle, html, [40, 40, 480, 270], async (json) => {
  console.log('  callback: ' + json);
  if (JSON.parse(json).event !== 'playing') return;
  const id = kit.webViews().at(-1);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const time = await kit.evaluate(id, 'document.querySelector("video").currentTime');
  console.log('the video plays: at ' + time.toFixed(2) + ' s');
  fs.writeFileSync(process.env.TOUR_SNAPSHOT, await kit.snapshot(id));
  console.log('snapshot of the player: ' + process.env.TOUR_SNAPSHOT);
  player.close();
  inApplicationWindow();
}, false, '{"plain":{"ArrowRight":"next"},"primary":{}}', '/Applications');
console.log('a real player in X11 window ' + kit.nativeWindow(win.window) + ' on display ' + process.env.DISPLAY);

// As an Electron application uses it: a window of the application's own
// (made here as a BrowserWindow is), whose getNativeWindowHandle() goes to
// create as it is; the player is laid into that very window.
function inApplicationWindow() {
  const app = kit.x11Window({ width: 800, height: 450, x: 100, y: 60, background: [32, 40, 48] });
  console.log('an application window of its own: X11 window ' + app.xid + ', its handle ' + app.handle.length + ' bytes');
  let inside;
  inside = stageglass.create(app.handle, html, [160, 90, 480, 270], async (json) => {
    console.log('  callback: ' + json);
    if (JSON.parse(json).event !== 'playing') return;
    await new Promise((resolve) => setTimeout(resolve, 300));
    // Moved as a user drags it: the player goes along.
    kit.moveX11Window(app.xid, [140, 80, 800, 450]);
    fs.writeFileSync(process.env.TOUR_SCREENSHOT, await kit.screenshot(app.xid));
    console.log('screenshot of the whole application window, the video in it: ' + process.env.TOUR_SCREENSHOT);
    inside.close();
    kit.destroyX11Window(app.xid);
    clearInterval(keep);
  }, false, '{"plain":{"ArrowRight":"next"},"primary":{}}', '');
}
`;

module.exports = {
  title: 'The web video player on the real web engine',
  async run() {
    let display = process.env.DISPLAY;
    if (!display) {
      const missing = displayMissing();
      if (missing) {
        console.log(`no display: ${missing}; or run the tour with DISPLAY naming an X11 display`);
        return;
      }
      display = (await startDisplay()).display;
      console.log(`started Xvfb on ${display} for this part`);
    }
    if (!have('gst-launch-1.0')) {
      console.log('gst-launch-1.0 is not installed (scripts/install-deps installs gstreamer1.0-tools)');
      return;
    }
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stageglass-tour-'));
    const video = path.join(folder, 'clip.webm');
    spawnSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=90', 'pattern=smpte', '!',
      'video/x-raw,width=480,height=270,framerate=30/1', '!', 'vp8enc', 'deadline=1', '!', 'webmmux', '!',
      'filesink', `location=${video}`]);
    const snapshot = path.join(os.tmpdir(), 'stageglass-tour-player.png');
    const screenshot = path.join(os.tmpdir(), 'stageglass-tour-application-window.png');
    await new Promise((resolve) => {
      const proc = spawn(process.execPath, ['-e', child], {
        cwd: path.join(__dirname, '..', '..'), stdio: 'inherit',
        env: { ...process.env, DISPLAY: display, STAGEGLASS_WEB_ENGINE: 'webkit', TOUR_VIDEO: video, TOUR_SNAPSHOT: snapshot,
          TOUR_SCREENSHOT: screenshot },
      });
      proc.on('exit', resolve);
      proc.on('error', resolve);
    });
    fs.rmSync(folder, { recursive: true, force: true });
  },
};
