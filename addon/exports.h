// The native entries of the exported functions, one line per export, in the
// order registration adds them, and the argument messages that registration
// also needs: an export that runs out of memory answers with its own.
#pragma once

#include <node_api.h>

namespace usage {
inline constexpr char hideFromAssistiveTechnology[] = "hideFromAssistiveTechnology takes a window handle";
inline constexpr char keysTyping[] = "keysTyping takes one character";
inline constexpr char presentationOptions[] = "presentationOptions takes a number";
inline constexpr char followMenus[] = "followMenus takes a function, on the main thread";
inline constexpr char create[] =
    "Expected native window handle, HTML, frame, callback, whether it is veiled, the show's keys and the "
    "browsers' folder on the main thread";
}  // namespace usage

napi_value hideFromAssistiveTechnology(napi_env env, napi_callback_info info);
napi_value renameNoReplace(napi_env env, napi_callback_info info);
napi_value dataless(napi_env env, napi_callback_info info);
napi_value requestDownload(napi_env env, napi_callback_info info);
napi_value imageApps(napi_env env, napi_callback_info info);
napi_value volumeUuidOf(napi_env env, napi_callback_info info);
napi_value folderStandingsBySecond(napi_env env, napi_callback_info info);
napi_value folderLocationsBySecond(napi_env env, napi_callback_info info);
napi_value keysTyping(napi_env env, napi_callback_info info);
napi_value menuKeys(napi_env env, napi_callback_info info);
napi_value presentationOptions(napi_env env, napi_callback_info info);
napi_value followMenus(napi_env env, napi_callback_info info);
napi_value forcedPreferences(napi_env env, napi_callback_info info);

// Defined only when the player is supported.
napi_value createPlayer(napi_env env, napi_callback_info info);
