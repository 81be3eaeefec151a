// Declarations of the ES module entry (index.mjs): the same exports as the
// CommonJS module, as named bindings and as the default export.
import stageglass = require('./index.js');

export type {
  FileErrorCode, FileSystemCallError, OutOfMemoryError, FileCallError, ForcedPreferences, KeyTyping, MenuModifier,
  MenuKey, FolderIdentity, FolderRecord, FolderStanding, FolderLocation, PictureApp, WindowHandle, PlayerFrame,
  PlayerEvent, Player,
} from './index.js';

export default stageglass;

/** Whether the web video player can run on this system. */
export declare const supported: boolean;
/** The player's constructor; undefined where `supported` is false. */
export declare const create: stageglass.WithPlayer['create'] | undefined;
export declare const hideFromAssistiveTechnology: stageglass.Exports['hideFromAssistiveTechnology'];
export declare const renameNoReplace: stageglass.Exports['renameNoReplace'];
export declare const dataless: stageglass.Exports['dataless'];
export declare const requestDownload: stageglass.Exports['requestDownload'];
export declare const imageApps: stageglass.Exports['imageApps'];
export declare const volumeUuidOf: stageglass.Exports['volumeUuidOf'];
export declare const folderStandingsBySecond: stageglass.Exports['folderStandingsBySecond'];
export declare const folderLocationsBySecond: stageglass.Exports['folderLocationsBySecond'];
export declare const keysTyping: stageglass.Exports['keysTyping'];
export declare const menuKeys: stageglass.Exports['menuKeys'];
export declare const presentationOptions: stageglass.Exports['presentationOptions'];
export declare const followMenus: stageglass.Exports['followMenus'];
export declare const forcedPreferences: stageglass.Exports['forcedPreferences'];
