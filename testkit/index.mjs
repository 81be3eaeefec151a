// The test kit's ES module entry: the same object as require('stageglass/testkit'),
// its calls as named bindings. Load it before the addon when a test sets the
// system version or the bundle identifier.
import { createRequire } from 'node:module';

const testkit = createRequire(import.meta.url)('./index.js');

export const {
  setSystemVersion, setBundleIdentifier,
  openWindow, addView, handle, view, hitTest, removeFromSuperview, destroyView, closeWindow, retainView, retiredViews,
  playerNames, webViews, webView, postMessage, postMessages, navigate, finishNavigation, terminateContentProcess, requestNewWindow,
  requestCapture, openPanel, alert, confirm, prompt, reportWebViewsAtTeardown,
  webEngine, nativeWindow, snapshot, evaluate, allowCertificate,
  x11Window, moveX11Window, destroyX11Window, x11Clicks, screenshot, setX11Resources, x11Geometry,
  setMainMenu, beginMenuTracking, endMenuTracking,
  installLayout, setCurrentLayout, setKeyboardConfiguration, keyTranslations,
  setDataless, downloadRequests, setManagedPreferencesFolder,
  windowAccessibility, setWindowAccessibility,
  nativeMemoryInUse,
} = testkit;

export default testkit;
