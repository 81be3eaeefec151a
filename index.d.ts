// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

// Keyboard and menus

/** How to name, as a Command-key combination, the key that types a character. */
export type KeyTyping =
  /** The key types the character: name the character itself. */
  | { key: string; shift: false }
  /** A character typed with Shift over a digit: name the digit, with Shift. */
  | { key: string; shift: true; typed: true }
  /** A character typed with Shift: name the unshifted character, with Shift. */
  | { key: string; shift: true };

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
export function keysTyping(character: string, source?: string | null): KeyTyping | null;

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

/** The key equivalents of the main menu's commands, depth first; empty without a main menu. */
export function menuKeys(): MenuKey[];

/**
 * Calls `callback` (with the global object as `this`) with true when menu
 * tracking begins anywhere in the process and false when the last tracked
 * menu closes. A later call replaces the callback. Never keeps the event
 * loop alive.
 * @throws TypeError "followMenus takes a function, on the main thread"
 * @throws Error "Cannot create the menus' callback"
 */
export function followMenus(callback: (this: typeof globalThis, tracking: boolean) => void): void;
