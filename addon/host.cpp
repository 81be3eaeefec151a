// Module entry: the Node-API version, and the exports object registration
// builds.
#include <initializer_list>

#include "exports.h"
#include "host_platform.h"
#include "napi_helpers.h"
#include "player.h"

namespace {

struct Export {
  const char* name;
  napi_callback entry;
};

// The exported functions in the order they are added to the exports object.
const std::initializer_list<Export> exportTable = {
    {"hideFromAssistiveTechnology", hideFromAssistiveTechnology},
    {"renameNoReplace", renameNoReplace},
    {"dataless", dataless},
    {"requestDownload", requestDownload},
    {"imageApps", imageApps},
    {"volumeUuidOf", volumeUuidOf},
    {"folderStandingsBySecond", folderStandingsBySecond},
    {"folderLocationsBySecond", folderLocationsBySecond},
    {"keysTyping", keysTyping},
    {"menuKeys", menuKeys},
    {"presentationOptions", presentationOptions},
    {"followMenus", followMenus},
    {"forcedPreferences", forcedPreferences},
};

// The environment's clean-up hook: every player still alive is closed, in
// the order they were made, then the player state is dropped.
void cleanup(void*) {
  PlayerState& state = playerState();
  for (const auto& player : state.members()) player->close();
  state.clear();
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

// The statuses of these host calls are deliberately not checked: registration
// goes on regardless, and a host that cannot make a function has already
// raised its own exception.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  for (const Export& row : exportTable) {
    napi_value function = nullptr;
    napi_create_function(env, row.name, NAPI_AUTO_LENGTH, row.entry, nullptr, &function);
    napi_set_named_property(env, exports, row.name, function);
  }

  if (!host_platform::onMainThread()) return sg::refuse(env, "Native web video is main-thread only");

  const bool supported = host_platform::systemAtLeast(13, 0, 0);
  napi_value answer = nullptr;
  napi_get_boolean(env, supported, &answer);
  napi_set_named_property(env, exports, "supported", answer);
  if (!supported) return exports;

  playerState().create();
  player_platform::registerWebViews(env);
  napi_add_env_cleanup_hook(env, cleanup, nullptr);
  // Made as a named function first, like the others: a descriptor's bare
  // method would carry no name.
  napi_value create = nullptr;
  napi_create_function(env, "create", NAPI_AUTO_LENGTH, createPlayer, nullptr, &create);
  const napi_property_descriptor descriptor = {"create", nullptr, nullptr, nullptr, nullptr, create, napi_default, nullptr};
  napi_define_properties(env, exports, 1, &descriptor);
  return exports;
}
