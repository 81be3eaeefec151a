// Declarations of the stageglass exports.

/** Whether the web video player can run on this system. */
export const supported: boolean;

// File calls

/** The names a file call's error `code` takes; any other system error is "EUNKNOWN". */
export type FileErrorCode =
  | 'EPERM' | 'ENOENT' | 'EIO' | 'EACCES' | 'EBUSY' | 'EEXIST' | 'EXDEV' | 'ENOTDIR' | 'EISDIR'
  | 'EINVAL' | 'EROFS' | 'EAGAIN' | 'ENOTSUP' | 'ENAMETOOLONG' | 'ECANCELED' | 'EUNKNOWN';

/**
 * What a file call rejects with, shaped like Node's own file-system errors.
 * `message` reads `<code>: <system description>, <action> '<path>'`, followed by
 * ` -> '<dest>'` for a rename; the paths are written unquoted and unescaped.
 */
export interface FileCallError extends Error {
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
 * Renames `source` to `destination` atomically, never replacing: rejects with
 * "EEXIST" and leaves both names untouched when `destination` exists. Throws a
 * TypeError "renameNoReplace takes two paths" unless both are non-empty strings
 * without NUL characters. Rejects with a {@link FileCallError}.
 */
export function renameNoReplace(source: string, destination: string): Promise<void>;

/**
 * Whether the item at `path` (a symbolic link answers for its target) is a
 * dataless placeholder whose contents are not downloaded yet. Throws a TypeError
 * "dataless takes a path" for a path that is not a non-empty string without NUL
 * characters. Rejects with a {@link FileCallError} when the item cannot be
 * examined (for example "ENOENT").
 */
export function dataless(path: string): Promise<boolean>;

/**
 * Asks for the dataless item at `path` to be downloaded in the background and
 * resolves at once: true when the request was accepted, false for anything
 * else (a local file, a missing path). Never rejects because of the item.
 * Throws a TypeError "requestDownload takes a path" as `dataless` does.
 */
export function requestDownload(path: string): Promise<boolean>;
