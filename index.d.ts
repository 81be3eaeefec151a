// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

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
 *   anything but a Buffer of at least 8 bytes.
 */
export function hideFromAssistiveTechnology(handle: Buffer): boolean;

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
export function presentationOptions(options?: number): number;

/** The values of forced preference keys: booleans, numbers and strings. */
export type ForcedPreferences = { [key: string]: boolean | number | string };

/**
 * The values an administrator forces on the application for the given keys,
 * one property per key whose forced value is a boolean, a number or a string;
 * keys that are not forced, elements that are not strings, and forced values
 * of other kinds are left out. Never throws.
 * @returns null when fewer than two arguments are given, the keys are not an
 *   array or the identifier is not a string.
 */
export function forcedPreferences(applicationId: string, keys: readonly unknown[]): ForcedPreferences;
export function forcedPreferences(applicationId: unknown, keys?: unknown): ForcedPreferences | null;
