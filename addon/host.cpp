// Module entry: the Node-API version, and the exports object registration
// builds.
#include <initializer_list>

#include "exports.h"
#include "host_loop.h"
#include "host_platform.h"
#include "napi_helpers.h"
#include "player.h"

namespace {

constexpr const char* mainThreadOnly = "Native web video is main-thread only";

// Every export's entry as registration hands it out: off the main thread it
// refuses before anything else (a function can still be reached from another
// thread, for one by loading the file again there), and memory running out
// inside it becomes the failure its callers already handle.
template <napi_callback Entry, sg::Fallback OnNoMemory>
napi_value exported(napi_env env, napi_callback_info info) {
  if (!host_platform::onMainThread()) return sg::refuse(env, mainThreadOnly);
  return sg::guarded<Entry, OnNoMemory>(env, info);
}

struct Export {
  const char* name;
  napi_callback entry;
};

// The exported functions in the order they are added to the exports object.
// A promise-returning call rejects when memory runs out, forcedPreferences
// answers null, and the others refuse with their own argument message or,
// where they have none or the message would blame the caller, throw.
const std::initializer_list<Export> exportTable = {
    {"hideFromAssistiveTechnology",
     exported<hideFromAssistiveTechnology, sg::refusal(usage::hideFromAssistiveTechnology)>},
    {"renameNoReplace", exported<renameNoReplace, sg::rejects>},
    {"dataless", exported<dataless, sg::rejects>},
    {"requestDownload", exported<requestDownload, sg::rejects>},
    {"imageApps", exported<imageApps, sg::rejects>},
    {"volumeUuidOf", exported<volumeUuidOf, sg::throwsError>},
    {"folderStandingsBySecond", exported<folderStandingsBySecond, sg::rejects>},
    {"folderLocationsBySecond", exported<folderLocationsBySecond, sg::rejects>},
    {"keysTyping", exported<keysTyping, sg::refusal(usage::keysTyping)>},
    {"menuKeys", exported<menuKeys, sg::throwsError>},
    {"presentationOptions", exported<presentationOptions, sg::refusal(usage::presentationOptions)>},
    {"followMenus", exported<followMenus, sg::refusal(usage::followMenus)>},
    {"forcedPreferences", exported<forcedPreferences, sg::answersNull>},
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
  // Refused before anything is put on the exports object: a refused load
  // must leave no function behind for the thread that tried it.
  if (!host_platform::onMainThread()) return sg::refuse(env, mainThreadOnly);

  for (const Export& row : exportTable) {
    napi_value function = nullptr;
    napi_create_function(env, row.name, NAPI_AUTO_LENGTH, row.entry, nullptr, &function);
    napi_set_named_property(env, exports, row.name, function);
  }

  const bool supported = host_platform::systemAtLeast(13, 0, 0);
  napi_value answer = nullptr;
  napi_get_boolean(env, supported, &answer);
  napi_set_named_property(env, exports, "supported", answer);
  if (!supported) return exports;

  playerState().create();
  startWebViewLoop(env);
  napi_add_env_cleanup_hook(env, cleanup, nullptr);
  // Made as a named function first, like the others: a descriptor's bare
  // method would carry no name.
  napi_value create = nullptr;
  napi_create_function(env, "create", NAPI_AUTO_LENGTH, exported<createPlayer, sg::refusal(usage::create)>, nullptr,
                       &create);
  const napi_property_descriptor descriptor = {"create", nullptr, nullptr, nullptr, nullptr, create, napi_default, nullptr};
  napi_define_properties(env, exports, 1, &descriptor);
  return exports;
}
