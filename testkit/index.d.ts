// Declarations of the test kit, which drives the desktop model that the
// addon sees. Every call throws a TypeError naming the call for a wrong
// argument.
/// <reference types="node" />

declare namespace testkit {
  /** Ids of views, windows and web views: positive integers, never reused. */
  type Id = number;
  /** [x, y, width, height] in the space the call names. */
  type Rect = [x: number, y: number, width: number, height: number];
  type Point = [x: number, y: number];

  interface OpenedWindow {
    window: Id;
    root: Id;
    host: Id;
    /** The 8-byte window handle of the host view. */
    handle: Buffer;
  }

  interface ViewState {
    id: Id;
    kind: 'view' | 'webview';
    /** In the superview's space. */
    frame: Rect;
    bounds: Rect;
    flipped: boolean;
    alpha: number;
    hidden: boolean;
    superview: Id | null;
    /** Back to front. */
    subviews: Id[];
    window: Id | null;
  }

  type World = string | null;

  interface WebViewState {
    id: Id;
    html: string | null;
    baseURL: string | null;
    loading: boolean;
    mediaSuspended: boolean;
    contentProcess: 'running' | 'terminated';
    navigationDelegate: boolean;
    uiDelegate: boolean;
    configuration: {
      dataStore: { persistent: boolean; id: number };
      mediaTypesRequiringUserAction: 'none' | 'audio' | 'video' | 'all';
      allowsAirPlay: boolean;
      applicationNameForUserAgent: string | null;
      tabFocusesLinks: boolean;
    };
    userScripts: { source: string; injectionTime: 'documentStart' | 'documentEnd'; mainFrameOnly: boolean; world: World }[];
    messageHandlers: { world: World; name: string }[];
    evaluated: { source: string; frame: 'main' | 'sub'; world: World }[];
  }

  /** A value as WebKit converts a posted JavaScript value. */
  type MessageBody = string | number | boolean | null | MessageBody[] | { [key: string]: MessageBody };

  interface ScriptMessage {
    world: World;
    name: string;
    mainFrame: boolean;
    body: MessageBody;
  }

  type NavigationType = 'linkActivated' | 'formSubmitted' | 'backForward' | 'reload' | 'formResubmitted' | 'other';

  interface MenuItem {
    title: string;
    /** The key-equivalent string; "" by default. */
    key?: string;
    /** AppKit's modifier bits; 0 by default. */
    modifiers?: number;
    submenu?: MenuItem[];
  }

  /** A real top-level X11 window of this process, as an Electron application's BrowserWindow is. */
  interface X11Window {
    /** Its X11 id. */
    xid: number;
    /** The 4-byte Buffer Electron's getNativeWindowHandle() gives on Linux: the id as an unsigned 32-bit integer, machine byte order. */
    handle: Buffer;
  }

  interface WindowAccessibility {
    window: Id;
    element: boolean;
    children: Id[];
  }
}

declare const testkit: {
  // Application
  setSystemVersion(major: number, minor: number, patch: number): void;
  setBundleIdentifier(identifier: string | null): void;

  // Windows and views
  openWindow(options: { width: number; height: number; flipped?: boolean }): testkit.OpenedWindow;
  addView(parentId: testkit.Id, frame: testkit.Rect, options?: { flipped?: boolean }): testkit.Id;
  handle(viewId: testkit.Id): Buffer;
  view(viewId: testkit.Id): testkit.ViewState | null;
  /** The frontmost view at the point of the root view's space (origin bottom left), or null. */
  hitTest(windowId: testkit.Id, point: testkit.Point): testkit.Id | null;
  removeFromSuperview(viewId: testkit.Id): void;
  destroyView(viewId: testkit.Id): void;
  closeWindow(windowId: testkit.Id): void;
  /** Keeps a view alive after its owners let go, until destroyView. */
  retainView(viewId: testkit.Id): void;
  /** How many freed views' memory the model holds back from the allocator now (`held`), and at most (`limit`): `held` reaches `limit` once that many views have been freed, and stays there. */
  retiredViews(): { held: number; limit: number };

  // Web views
  /** The isolated world the player's input script runs in, and the message handler it posts to. */
  playerNames(): { inputWorld: string; messageHandler: string };
  webViews(): testkit.Id[];
  webView(id: testkit.Id): testkit.WebViewState | null;
  postMessage(id: testkit.Id, message: testkit.ScriptMessage): boolean;
  /** The same message posted `count` times (0 to 100,000,000); answers how many a handler received. */
  postMessages(id: testkit.Id, message: testkit.ScriptMessage, count: number): number;
  navigate(id: testkit.Id, action: { type: testkit.NavigationType; target: 'main' | 'sub' | null; url: string }): 'allow' | 'cancel';
  finishNavigation(id: testkit.Id): void;
  terminateContentProcess(id: testkit.Id): void;
  requestNewWindow(id: testkit.Id, request: { url: string }): boolean;
  requestCapture(id: testkit.Id, request: { type: 'camera' | 'microphone' | 'cameraAndMicrophone' }): 'grant' | 'deny' | 'prompt';
  openPanel(id: testkit.Id, options: { allowsMultipleSelection: boolean }): string[] | null;
  alert(id: testkit.Id, message: string): boolean;
  confirm(id: testkit.Id, message: string): boolean;
  prompt(id: testkit.Id, message: string, defaultText: string): string | null;
  /** At environment teardown, prints one JSON line describing the web views still alive. */
  reportWebViewsAtTeardown(): void;

  // The real web engine
  /** The engine of this process's players, fixed when the addon registers. */
  webEngine(): 'webkit' | 'model';
  /** On "webkit", the X11 window id that shows an open model window; null on "model" or for a closed window. */
  nativeWindow(windowId: testkit.Id): number | null;
  /** A PNG of what the web view shows now, at its size in pixels (rejects on "model"). */
  snapshot(webViewId: testkit.Id): Promise<Buffer>;
  /** The JSON-compatible value of `source` in the main frame, a Promise awaited; in `world`, or the page's own world. */
  evaluate(webViewId: testkit.Id, source: string, options?: { world?: string | null }): Promise<unknown>;
  /** Trusts the PEM certificate for `host` for every web view of the process (on "webkit"). */
  allowCertificate(host: string, pem: string): void;

  // An application's own X11 window (each call needs a display: DISPLAY set and openable)
  /** Made on the test kit's own X connection, `_NET_WM_PID` this process's id, mapped at (x, y) (default 0, 0) and kept filled with `background` (default [40, 40, 40]); returns once it is mapped. */
  x11Window(options: { width: number; height: number; x?: number; y?: number; background?: [r: number, g: number, b: number] }): testkit.X11Window;
  /** Moves and resizes a window x11Window made; returns once the server has done it. */
  moveX11Window(xid: number, frame: testkit.Rect): void;
  /** What the server reports of any window of the display: its frame in root coordinates, whether it is viewable, its children bottom to top; null for an id that names no window. */
  x11Geometry(xid: number): { frame: testkit.Rect; viewable: boolean; children: number[] } | null;
  /** Sets the display's X resources (the root window's RESOURCE_MANAGER; null: none), where X11 applications read `Xft.dpi`; returns once the server has done it. */
  setX11Resources(text: string | null): void;
  /** Destroys a window x11Window made; returns once the server has done it. */
  destroyX11Window(xid: number): void;
  /** The button presses the window itself received, in its own space, oldest first (a press that went to a child window is not one). */
  x11Clicks(xid: number): testkit.Point[];
  /** A PNG of what the display shows in the window's area now, child windows included, at the window's size in pixels. */
  screenshot(xid: number): Promise<Buffer>;

  // Menus
  setMainMenu(items: testkit.MenuItem[] | null): void;
  beginMenuTracking(): void;
  endMenuTracking(): void;

  // Keyboard layouts
  installLayout(id: string, translate: (keyCode: number, modifierState: number) => string | null): void;
  setCurrentLayout(id: string | null): void;
  /** Where the system's keyboard configuration is read from (null: the system's file). */
  setKeyboardConfiguration(path: string | null): void;
  /** How many key translations the addon has asked of layouts so far. */
  keyTranslations(): number;

  // Files and preferences
  setDataless(path: string, dataless: boolean): void;
  /** How many download requests the cloud store has taken for the path. */
  downloadRequests(path: string): number;
  setManagedPreferencesFolder(path: string | null): void;

  // Window services
  windowAccessibility(viewId: testkit.Id): testkit.WindowAccessibility | null;
  setWindowAccessibility(viewId: testkit.Id, settings: { element?: boolean; children?: testkit.Id[] }): void;

  // The process
  /** Bytes the C allocator has handed out and not had back, over all its arenas (the steady-state tests' native figure). */
  nativeMemoryInUse(): number;
};

export = testkit;
