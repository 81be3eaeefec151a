// The ES module entry: the same addon object as require('stageglass'), its
// exports as named bindings. `create` is undefined where `supported` is false.
import stageglass from './index.js';

export const {
  supported,
  create,
  hideFromAssistiveTechnology,
  renameNoReplace,
  dataless,
  requestDownload,
  imageApps,
  volumeUuidOf,
  folderStandingsBySecond,
  folderLocationsBySecond,
  keysTyping,
  menuKeys,
  presentationOptions,
  followMenus,
  forcedPreferences,
} = stageglass;

export default stageglass;
