// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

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
 *   "Couldn't read a volume's UUID: <system text>".
 */
export function volumeUuidOf(path: string): string | null;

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
export type FolderStanding = 'present' | 'gone' | 'unknown';

export interface FolderLocation {
  standing: FolderStanding;
  /** The folder's current path; only when present. */
  path?: string;
  /** Whether it lies inside a Trash; only with a path, and when it could be told. */
  inTrash?: boolean;
}

/**
 * What became of each folder, in the order given. An element that is not a
 * valid FolderIdentity answers "unknown"; nothing rejects for it.
 *
 * @throws TypeError "folderStandingsBySecond takes a list of folders" when the
 *   argument is not an array.
 */
export function folderStandingsBySecond(folders: ReadonlyArray<FolderIdentity | unknown>): Promise<FolderStanding[]>;

/**
 * The same, with each present folder's current path and whether it lies in
 * a Trash.
 *
 * @throws TypeError "folderLocationsBySecond takes a list of folders" when the
 *   argument is not an array.
 */
export function folderLocationsBySecond(folders: ReadonlyArray<FolderIdentity | unknown>): Promise<FolderLocation[]>;
