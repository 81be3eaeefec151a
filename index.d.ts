// Declarations of the stageglass exports.
/// <reference types="node" />

declare namespace stageglass {

  // File calls

  /** The names a file call's error `code` takes; any other system error is "EUNKNOWN". */
  export type FileErrorCode =
    | 'EPERM' | 'ENOENT' | 'EIO' | 'EACCES' | 'EBUSY' | 'EEXIST' | 'EXDEV' | 'ENOTDIR' | 'EISDIR'
    | 'EINVAL' | 'EROFS' | 'EAGAIN' | 'ENOTSUP' | 'ENAMETOOLONG' | 'ECANCELED' | 'EUNKNOWN';

  /**
   * What a file call rejects with when the system refused it, shaped like Node's
   * own file-system errors. `message` reads
   * `<code>: <system description>, <action> '<path>'`, followed by ` -> '<dest>'`
   * for a rename; the paths are written unquoted and unescaped.
   */
  export interface FileSystemCallError extends Error {
    code: FileErrorCode;
    /** The system error number, positive (ENOENT is 2), even when `code` is "EUNKNOWN". */
    errno: number;
    syscall: 'renamex_np' | 'stat' | 'startDownloadingUbiquitousItem';
    /** The first path argument. */
    path: string;
    /** The destination; present on `renameNoReplace` rejections only. */
    dest?: string;
  }

  /**
   * What a call fails with when memory ran out inside it: a plain Error whose
   * message is "Out of memory", with no system error number, call or path.
   */
  export interface OutOfMemoryError extends Error {
    code: 'ENOMEM';
    errno?: undefined;
    syscall?: undefined;
    path?: undefined;
    dest?: undefined;
  }

  /**
   * What a file call rejects with: the system's refusal, or memory running out.
   * Tell them apart by `code`: `errno`, `syscall` and `path` are there exactly
   * when it is not "ENOMEM".
   */
  export type FileCallError = FileSystemCallError | OutOfMemoryError;

  /** The values of forced preference keys: booleans, numbers and strings. */
  export type ForcedPreferences = { [key: string]: boolean | number | string };
  // Keyboard and menus

  /** How to name, as a Command-key combination, the key that types a character. */
  export type KeyTyping =
    /** The key types the character: name the character itself. */
    | { key: string; shift: false }
    /** A character typed with Shift over a digit: name the digit, with Shift. */
    | { key: string; shift: true; typed: true }
    /** A character typed with Shift: name the unshifted character, with Shift. */
    | { key: string; shift: true };

  export type MenuModifier = 'cmd' | 'ctrl' | 'alt' | 'shift';

  /** One menu command with a key equivalent. */
  export interface MenuKey {
    /** The titles from the top-level menu down to the command's own. */
    path: string[];
    /** The key equivalent exactly as the item holds it. */
    key: string;
    /** The modifiers drawn beside it, always in the order cmd, ctrl, alt, shift. */
    modifiers: MenuModifier[];
  }

  /** A folder as the lookups know it: all three are strings. */
  export interface FolderIdentity {
    /** The volume UUID text of its volume: 32 characters 0-9 or a-f. */
    volume: string;
    /** Its inode number, decimal text from 0 to 2^64 - 1 (at most 20 digits). */
    ino: string;
    /** Its birth time in whole seconds since 1970, decimal text from 0 to 2^63 - 1. */
    born: string;
  }

  /**
   * "present": that very folder exists; "gone": it certainly no longer does;
   * "unknown": it cannot be decided (invalid element, volume not mounted or
   * mounted twice, file system not searchable by inode, a system failure, the
   * volume mounted anew meanwhile).
   */
  /**
   * Any object, such as a record read back from storage that may no longer be
   * a valid FolderIdentity: the lookups answer "unknown" for it. What is not
   * an object is refused here, although the lookups answer "unknown" for it
   * too.
   */
  export type FolderRecord = { readonly [key: string]: unknown };

  export type FolderStanding = 'present' | 'gone' | 'unknown';

  export interface FolderLocation {
    standing: FolderStanding;
    /** The folder's current path; only when present. */
    path?: string;
    /** Whether it lies inside a Trash; only with a path, and when it could be told. */
    inTrash?: boolean;
  }
  // Picture apps

  /** An installed application that can edit PNG pictures. */
  export interface PictureApp {
    /** The name the user knows it by, without a trailing ".app". */
    name: string;
    /** The path of the application: on Linux, its desktop entry file. */
    path: string;
    /** A PNG file of its icon at 32 by 32 pixels with alpha; absent when no icon could be made. */
    icon?: Buffer;
  }
  // The web video player

  /**
   * A window handle: a Buffer of 8 bytes holding the address of a live view of
   * an open window. On Linux also what an Electron application's
   * `BrowserWindow.getNativeWindowHandle()` gives on X11: the window's X11 id
   * in 4 bytes (8 in older Electron), taken by `create` on the real engine
   * when the window is one of this process's own.
   */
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

  /** The exports every system has. */
  interface Common {

    /**
     * Renames `source` to `destination` atomically, never replacing: rejects with
     * "EEXIST" and leaves both names untouched when `destination` exists. Throws a
     * TypeError "renameNoReplace takes two paths" unless both are non-empty strings
     * without NUL characters. Rejects with a {@link FileCallError}.
     */
    renameNoReplace(source: string, destination: string): Promise<void>;

    /**
     * Whether the item at `path` (a symbolic link answers for its target) is a
     * dataless placeholder whose contents are not downloaded yet. Throws a TypeError
     * "dataless takes a path" for a path that is not a non-empty string without NUL
     * characters. Rejects with a {@link FileCallError} when the item cannot be
     * examined (for example "ENOENT").
     */
    dataless(path: string): Promise<boolean>;

    /**
     * Asks for the dataless item at `path` to be downloaded in the background and
     * resolves at once: true when the request was accepted, false for anything
     * else (a local file, a missing path). Never rejects because of the item:
     * only with an {@link OutOfMemoryError} when memory ran out. Throws a
     * TypeError "requestDownload takes a path" as `dataless` does.
     */
    requestDownload(path: string): Promise<boolean>;
    // Window and application services

    /**
     * Hides the window of the view whose address the handle holds from assistive
     * technology (screen readers and the like): the window stops being an
     * accessibility element and has no accessibility children. Nothing is undone
     * later. Answers true when the window is then no accessibility element, false
     * when the handle reaches no window (a view in no window, or an address that
     * is no live view).
     * @param handle a window handle: a Buffer of 8 bytes or more whose first 8
     *   bytes hold, in the machine's byte order, the address of a view.
     * @throws {TypeError} "hideFromAssistiveTechnology takes a window handle" for
     *   anything but a Buffer of at least 8 bytes or, on Linux, one of exactly
     *   4 bytes (an X11 window id, which is answered false).
     */
    hideFromAssistiveTechnology(handle: Buffer): boolean;

    /**
     * The application's presentation options (AppKit's
     * NSApplicationPresentationOptions bits) as an unsigned 32-bit number. With a
     * number, sets them first: the number is converted to unsigned 32 bits as
     * Node converts numbers (fractions dropped, low 32 bits kept, NaN and the
     * infinities 0). Further arguments are ignored.
     * @throws {TypeError} "presentationOptions takes a number" for an argument that
     *   is not a number, undefined included; nothing is set.
     * @throws {Error} a combination the application refuses (for example hiding
     *   the menu bar without hiding the Dock), with the reason as its message; the
     *   options stay as they were.
     */
    presentationOptions(): number;
    presentationOptions(options: number): number;

    /**
     * The values an administrator forces on the application for the given keys,
     * one property per key whose forced value is a boolean, a number or a string;
     * keys that are not forced, elements that are not strings, and forced values
     * of other kinds are left out. Never throws.
     * @returns null when fewer than two arguments are given, the keys are not an
     *   array or the identifier is not a string; null too when the managed
     *   preferences are there but cannot all be read, or memory runs out: what
     *   is forced cannot be told then, which is never the same as nothing.
     */
    forcedPreferences(applicationId: string, keys: readonly unknown[]): ForcedPreferences | null;
    forcedPreferences(applicationId: unknown, keys?: unknown): ForcedPreferences | null;

    /**
     * The Command-key combination on the key (key codes 0 to 50, without
     * modifiers first, then with Shift) that types `character` on the current
     * keyboard layout, or on the installed input source `source` names ("us",
     * "de", "us+dvorak": a layout, or a layout and a variant). null when no key
     * types it, the combination cannot be named, or no source has that name.
     * A `source` that is not a string is ignored.
     * @throws TypeError "keysTyping takes one character" unless `character` is
     * exactly one UTF-16 code unit.
     */
    keysTyping(character: string, source?: string | null): KeyTyping | null;

    /**
     * The key equivalents of the main menu's commands, depth first; empty without a main menu.
     * @throws an {@link OutOfMemoryError} when memory ran out.
     */
    menuKeys(): MenuKey[];

    /**
     * Calls `callback` (with the global object as `this`) with true when menu
     * tracking begins anywhere in the process and false when the last tracked
     * menu closes. A later call replaces the callback. Never keeps the event
     * loop alive.
     * @throws TypeError "followMenus takes a function, on the main thread"
     * @throws Error "Cannot create the menus' callback"
     */
    followMenus(callback: (this: typeof globalThis, tracking: boolean) => void): void;
    // Volumes and folders

    /**
     * The UUID of the volume that holds `path` (a folder or any other existing
     * item; symbolic links are followed), as 32 lowercase hexadecimal digits, or
     * null when that volume has no UUID (or an all-zero one). Synchronous.
     *
     * @throws TypeError "volumeUuidOf takes a folder's path" for anything but a
     *   non-empty string without NUL characters.
     * @throws Error with `code` "ENOENT", "EACCES", "ENOTDIR" or "EIO" and the
     *   message "Couldn't find the volume of a folder: <system text>" or
     *   "Couldn't read a volume's UUID: <system text>"; an {@link OutOfMemoryError}
     *   when memory ran out.
     */
    volumeUuidOf(path: string): string | null;

    /**
     * What became of each folder, in the order given. An element that is not a
     * valid FolderIdentity answers "unknown"; nothing rejects for it, and the
     * promise rejects only with an {@link OutOfMemoryError} when memory ran out.
     *
     * @throws TypeError "folderStandingsBySecond takes a list of folders" when the
     *   argument is not an array.
     */
    folderStandingsBySecond(folders: ReadonlyArray<FolderIdentity | FolderRecord>): Promise<FolderStanding[]>;

    /**
     * The same, with each present folder's current path and whether it lies in
     * a Trash; it too rejects only with an {@link OutOfMemoryError}.
     *
     * @throws TypeError "folderLocationsBySecond takes a list of folders" when the
     *   argument is not an array.
     */
    folderLocationsBySecond(folders: ReadonlyArray<FolderIdentity | FolderRecord>): Promise<FolderLocation[]>;

    /**
     * The installed applications that can edit PNG pictures, one per name, the
     * default PNG application first (when it is an editor), then by name as the
     * file manager orders names (case-insensitive, numbers by value, by the
     * current locale). Gathered on a worker thread, afresh on every call;
     * arguments are ignored. Rejects with "The apps for pictures were not read"
     * only when the work could not run at all, when loops among the
     * applications folders would keep GIO's scan from ever ending, or when a
     * desktop entry GIO listed could not be looked at; and with an
     * {@link OutOfMemoryError} when memory ran out.
     */
    imageApps(): Promise<PictureApp[]>;
  }


  /**
   * Creates a player over the host view named by `windowHandle`: a web view
   * placed in the host view's superview, directly above it (on Linux, for an
   * application's own X11 window, laid into that window, the frame in its
   * content area in device-independent pixels), loading `html`
   * under "https://" + the lower-cased bundle identifier + "/". `callback`
   * receives each event as JSON text (see PlayerEvent), with `this`
   * undefined, on a later turn of the event loop, one call per event in
   * order; the player never keeps the loop alive. A callback that throws
   * stops neither the player nor the events after it: Node reports the
   * exception (a DEP0168 warning by default; see the README). `keys` is the text of a JavaScript expression that yields the
   * keys record (its JSON text is one): `{ plain, primary }`, each mapping
   * `KeyboardEvent.key` values to command strings.
   *
   * Present only when `supported` is true (read-only, not enumerable).
   * Throws a TypeError: for a count other than seven; "Invalid native player
   * arguments"; "The native window must be open"; "An application bundle
   * identity is required"; "Cannot create native callback".
   */
  type CreatePlayer = (
    windowHandle: WindowHandle,
    html: string,
    frame: PlayerFrame,
    callback: (json: string) => void,
    veiled: boolean,
    keys: string,
    browsersFolder: string,
  ) => Player;

  /** The exports where the player runs: `create` is there. */
  interface WithPlayer extends Common {
    /** Whether the web video player can run on this system. */
    readonly supported: true;
    readonly create: CreatePlayer;
  }

  /** The exports where the player cannot run: no `create`. */
  interface WithoutPlayer extends Common {
    /** Whether the web video player can run on this system. */
    readonly supported: false;
    readonly create?: undefined;
  }

  /** The module: once `supported` is tested, `create` is known to be there. */
  type Exports = WithPlayer | WithoutPlayer;
}

declare const stageglass: stageglass.Exports;
export = stageglass;
