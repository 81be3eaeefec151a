// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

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

/**
 * The installed applications that can edit PNG pictures, one per name, the
 * default PNG application first (when it is an editor), then by name as the
 * file manager orders names (case-insensitive, numbers by value, by the
 * current locale). Gathered on a worker thread, afresh on every call;
 * arguments are ignored. Rejects with "The apps for pictures were not read"
 * only when the work could not run at all.
 */
export function imageApps(): Promise<PictureApp[]>;
