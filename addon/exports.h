// The native entries of the exported functions, one line per export, in the
// order registration adds them.
#pragma once

#include <node_api.h>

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
