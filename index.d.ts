// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

// The web video player

/** A window handle: a Buffer of 8 bytes holding the address of a live view of an open window. */
export type WindowHandle = Buffer;

/** [x, y, width, height] in points, origin at the host view's top-left corner, y growing downwards; finite numbers, width and height at least 1. */
export type PlayerFrame = [x: number, y: number, width: number, height: number];

/** One event of a player, as the callback receives it after `JSON.parse`. */
export type PlayerEvent =
  | { event: 'loaded' | 'playing' | 'failed' | 'terminated' | 'navigation-refused' | 'new-window-refused' }
  | { event: 'link'; url: string }
  | { event: 'command'; command: string };

/**
 * A web video player. Its methods live on the object itself; each returns
 * undefined, checks its argument first (throwing a TypeError even once
 * closed) and does nothing once the player is closed. Called on anything but
 * a player object they throw "Expected a native player on the main thread".
 */
export interface Player {
  /** Takes the web view out of the window and drops events still queued. A second call does nothing. */
  readonly close: () => void;
  /** Lays the web view over this rectangle of the host view. Throws "Expected [x,y,width,height]". */
  readonly layout: (frame: PlayerFrame) => void;
  /** Suspends (true) or resumes (false) all media playback. Throws "Expected a suspension boolean". */
  readonly suspend: (suspended: boolean) => void;
  /** Hides (true) or shows (false) the web view; media playback is not touched. Throws "Expected a hidden boolean". */
  readonly hide: (hidden: boolean) => void;
  /** Ends the veiled state for good: the view becomes visible and takes the mouse. */
  readonly reveal: () => void;
  /** Evaluates a script in the page's main frame, in the input script's world; its result and errors are dropped. Throws "Expected the cover's script". */
  readonly cover: (script: string) => void;
}

/**
 * Creates a player over the host view named by `windowHandle`: a web view
 * placed in the host view's superview, directly above it, loading `html`
 * under "https://" + the lower-cased bundle identifier + "/". `callback`
 * receives each event as JSON text (see PlayerEvent), with `this`
 * undefined, on a later turn of the event loop; the player never keeps the
 * loop alive. `keys` is the text of a JavaScript expression that yields the
 * keys record (its JSON text is one): `{ plain, primary }`, each mapping
 * `KeyboardEvent.key` values to command strings.
 *
 * Present only when `supported` is true (read-only, not enumerable).
 * Throws a TypeError: for a count other than seven; "Invalid native player
 * arguments"; "The native window must be open"; "An application bundle
 * identity is required"; "Cannot create native callback".
 */
export const create:
  | ((
      windowHandle: WindowHandle,
      html: string,
      frame: PlayerFrame,
      callback: (json: string) => void,
      veiled: boolean,
      keys: string,
      browsersFolder: string,
    ) => Player)
  | undefined;
