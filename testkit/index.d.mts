// Declarations of the test kit's ES module entry (index.mjs): the same calls
// as the CommonJS module, as named bindings and as the default export.
import testkit = require('./index.js');

export type {
  Id, Rect, Point, OpenedWindow, ViewState, World, WebViewState, MessageBody, ScriptMessage, NavigationType, MenuItem,
  WindowAccessibility, X11Window,
} from './index.js';

export default testkit;

type Kit = typeof testkit;
export declare const setSystemVersion: Kit['setSystemVersion'];
export declare const setBundleIdentifier: Kit['setBundleIdentifier'];
export declare const openWindow: Kit['openWindow'];
export declare const addView: Kit['addView'];
export declare const handle: Kit['handle'];
export declare const view: Kit['view'];
export declare const hitTest: Kit['hitTest'];
export declare const removeFromSuperview: Kit['removeFromSuperview'];
export declare const destroyView: Kit['destroyView'];
export declare const closeWindow: Kit['closeWindow'];
export declare const retainView: Kit['retainView'];
export declare const retiredViews: Kit['retiredViews'];
export declare const playerNames: Kit['playerNames'];
export declare const webViews: Kit['webViews'];
export declare const webView: Kit['webView'];
export declare const postMessage: Kit['postMessage'];
export declare const postMessages: Kit['postMessages'];
export declare const navigate: Kit['navigate'];
export declare const finishNavigation: Kit['finishNavigation'];
export declare const terminateContentProcess: Kit['terminateContentProcess'];
export declare const requestNewWindow: Kit['requestNewWindow'];
export declare const requestCapture: Kit['requestCapture'];
export declare const openPanel: Kit['openPanel'];
export declare const alert: Kit['alert'];
export declare const confirm: Kit['confirm'];
export declare const prompt: Kit['prompt'];
export declare const reportWebViewsAtTeardown: Kit['reportWebViewsAtTeardown'];
export declare const webEngine: Kit['webEngine'];
export declare const nativeWindow: Kit['nativeWindow'];
export declare const snapshot: Kit['snapshot'];
export declare const evaluate: Kit['evaluate'];
export declare const allowCertificate: Kit['allowCertificate'];
export declare const x11Window: Kit['x11Window'];
export declare const moveX11Window: Kit['moveX11Window'];
export declare const destroyX11Window: Kit['destroyX11Window'];
export declare const x11Clicks: Kit['x11Clicks'];
export declare const screenshot: Kit['screenshot'];
export declare const setX11Resources: Kit['setX11Resources'];
export declare const x11Geometry: Kit['x11Geometry'];
export declare const setMainMenu: Kit['setMainMenu'];
export declare const beginMenuTracking: Kit['beginMenuTracking'];
export declare const endMenuTracking: Kit['endMenuTracking'];
export declare const installLayout: Kit['installLayout'];
export declare const setCurrentLayout: Kit['setCurrentLayout'];
export declare const setKeyboardConfiguration: Kit['setKeyboardConfiguration'];
export declare const keyTranslations: Kit['keyTranslations'];
export declare const setDataless: Kit['setDataless'];
export declare const downloadRequests: Kit['downloadRequests'];
export declare const setManagedPreferencesFolder: Kit['setManagedPreferencesFolder'];
export declare const windowAccessibility: Kit['windowAccessibility'];
export declare const setWindowAccessibility: Kit['setWindowAccessibility'];
export declare const nativeMemoryInUse: Kit['nativeMemoryInUse'];
