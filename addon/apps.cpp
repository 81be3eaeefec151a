// imageApps: the picture apps, gathered on a worker thread and answered with
// a promise of plain objects.
#include <cstdint>
#include <memory>
#include <vector>

#include "apps.h"
#include "exports.h"
#include "napi_helpers.h"

namespace {

struct AppsCall : sg::AsyncHandles {
  std::vector<PictureApp> apps;
  // False only when the gathering could not finish at all (memory ran out,
  // or the platform could not list the applications); the promise is then
  // rejected rather than answered with a partial list.
  bool gathered = false;
};

constexpr const char* notRead = "The apps for pictures were not read";

void execute(AppsCall& call) {
  // Nothing may escape into the host's thread pool.
  try {
    const std::unique_ptr<apps_platform::Platform> platform = apps_platform::openPlatform();
    call.apps = pictureApps(*platform);
    call.gathered = true;
  } catch (...) {
    call.apps.clear();
  }
}

bool setString(napi_env env, napi_value object, const char* key, const std::string& text) {
  napi_value value = sg::string(env, text);
  return value != nullptr && napi_set_named_property(env, object, key, value) == napi_ok;
}

bool arrayOf(napi_env env, const std::vector<PictureApp>& apps, napi_value* array) {
  if (napi_create_array_with_length(env, apps.size(), array) != napi_ok) return false;
  for (size_t index = 0; index < apps.size(); ++index) {
    const PictureApp& app = apps[index];
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) return false;
    if (!setString(env, object, "name", app.name) || !setString(env, object, "path", app.path)) return false;
    if (!app.icon.empty()) {
      napi_value icon = nullptr;
      if (napi_create_buffer_copy(env, app.icon.size(), app.icon.data(), nullptr, &icon) != napi_ok ||
          napi_set_named_property(env, object, "icon", icon) != napi_ok) {
        return false;
      }
    }
    if (napi_set_element(env, *array, static_cast<uint32_t>(index), object) != napi_ok) return false;
  }
  return true;
}

void complete(napi_env env, napi_status status, AppsCall& call) {
  napi_value array = nullptr;
  if (status == napi_ok && call.gathered && arrayOf(env, call.apps, &array)) {
    napi_resolve_deferred(env, call.deferred, array);
    return;
  }
  napi_value message = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, notRead, NAPI_AUTO_LENGTH, &message);
  napi_create_error(env, nullptr, message, &error);
  napi_reject_deferred(env, call.deferred, error);
}

// The work could not be made or queued: completing at once with a failure
// leaves the promise rejected before the caller sees it.
void refused(napi_env env, AppsCall& call) { complete(env, napi_generic_failure, call); }

}  // namespace

napi_value imageApps(napi_env env, napi_callback_info) {
  // Arguments are not read: whatever is passed changes nothing.
  return sg::startWork<AppsCall, execute, complete, refused>(env, std::make_unique<AppsCall>(), "imageApps");
}
