// followMenus: a callback told when menu tracking begins anywhere in the
// process (true) and when the last tracked menu closes (false).
#include <cstdint>
#include <memory>
#include <mutex>

#include "exports.h"
#include "host_platform.h"
#include "menus_platform.h"
#include "napi_helpers.h"

namespace {

// Touched on the main thread only: followMenus refuses any other, and the
// platform reports tracking there.
int32_t trackingDepth = 0;
napi_threadsafe_function currentCallback = nullptr;
std::once_flag observersRegistered;

struct Transition {
  bool began;
};

void deliver(napi_env env, napi_value callback, Transition& transition) {
  napi_value global = nullptr, argument = nullptr;
  napi_get_global(env, &global);
  napi_get_boolean(env, transition.began, &argument);
  napi_call_function(env, global, callback, 1, &argument, nullptr);
}

// A failed queueing loses the transition; there is no one to tell.
void sendTransition(bool began) {
  if (currentCallback != nullptr) sg::sendEvent(currentCallback, std::make_unique<Transition>(Transition{began}));
}

// Nested trackings only move the depth: JavaScript hears the outermost
// begin and end.
void menuBeganTracking() {
  const int32_t depth = trackingDepth;
  if (depth == INT32_MAX) return;
  trackingDepth = depth + 1;
  if (depth == 0) sendTransition(true);
}

// An end without a begin is ignored, so the depth never goes below 0.
void menuEndedTracking() {
  if (trackingDepth <= 0) return;
  if (--trackingDepth == 0) sendTransition(false);
}

// The host finalizes the channel itself when the environment goes; after
// that, a tracking notification must find no channel to queue on.
void forgetCallback(void*) { currentCallback = nullptr; }

}  // namespace

napi_value followMenus(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);
  napi_valuetype type = napi_undefined;
  if (!args.ok || args.count != 1 || napi_typeof(env, args.arg(0), &type) != napi_ok || type != napi_function ||
      !host_platform::onMainThread())
    return sg::refuse(env, usage::followMenus);

  const napi_threadsafe_function channel = sg::openChannel<Transition, deliver>(env, args.arg(0), "Native menus");
  if (channel == nullptr) {
    napi_throw_error(env, nullptr, "Cannot create the menus' callback");
    return nullptr;
  }
  // Released, not aborted: what the old callback was already sent still
  // reaches it.
  if (currentCallback != nullptr) napi_release_threadsafe_function(currentCallback, napi_tsfn_release);
  currentCallback = channel;

  std::call_once(observersRegistered, [env] {
    menus_platform::observeTracking(menuBeganTracking, menuEndedTracking);
    napi_add_env_cleanup_hook(env, forgetCallback, nullptr);
  });

  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}
