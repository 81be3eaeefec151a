// The application's identity, set before the addon registers.
#include "desktop/application.h"
#include "testkit.h"

namespace testkit {
namespace {

// The parts are read and checked in full before the application is touched, so a bad third
// argument leaves the earlier version in place.
napi_value setSystemVersion(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  int64_t part[3];
  for (size_t i = 0; i < 3; ++i) {
    // The upper bound keeps the narrowing to int below exact: 2147483647 is accepted and
    // 2147483648 is refused.
    if (!args.ok || !args.has(i) || !readInteger(env, args.at[i], part[i]) || part[i] < 0 || part[i] > INT32_MAX)
      return fail(env, "setSystemVersion", "takes three non-negative integers (major, minor, patch)");
  }
  desktop::application().setSystemVersion(
      {static_cast<int>(part[0]), static_cast<int>(part[1]), static_cast<int>(part[2])});
  return undefined(env);
}

// Null is passed on as an empty optional, while a call with no argument is refused, so leaving it
// out does not clear the identifier.
napi_value setBundleIdentifier(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  std::optional<std::string> identifier;
  if (!args.ok || !args.has(0) || !readStringOrNull(env, args.at[0], identifier))
    return fail(env, "setBundleIdentifier", "takes a string or null");
  desktop::application().setBundleIdentifier(std::move(identifier));
  return undefined(env);
}

const Calls calls{{"setSystemVersion", setSystemVersion}, {"setBundleIdentifier", setBundleIdentifier}};

}  // namespace
}  // namespace testkit
