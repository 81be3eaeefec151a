// Dataless placeholders in the cloud store: tests mark and unmark items and
// read how many download requests reached the store.
#include <cstring>

#include "desktop/cloud.h"
#include "testkit.h"

namespace testkit {
namespace {

// A path the store can resolve: a non-empty string with no NUL inside.
bool readPath(napi_env env, napi_value value, std::string& out) {
  return readString(env, value, out) && !out.empty() && std::strlen(out.c_str()) == out.size();
}

napi_value setDataless(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string path;
  bool dataless = false;
  if (!args.ok || args.count < 2 || !readPath(env, args.at[0], path) || !readBool(env, args.at[1], dataless))
    return fail(env, "setDataless", "takes (path, dataless): a non-empty path and a boolean");
  if (int error = desktop::cloudStore().setDataless(path, dataless); error != 0)
    return fail(env, "setDataless", "cannot resolve '" + path + "': " + std::strerror(error));
  return undefined(env);
}

napi_value downloadRequests(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  std::string path;
  if (!args.ok || !args.has(0) || !readPath(env, args.at[0], path))
    return fail(env, "downloadRequests", "takes a non-empty path");
  return number(env, desktop::cloudStore().downloadRequests(path));
}

const Calls calls{{"setDataless", setDataless}, {"downloadRequests", downloadRequests}};

}  // namespace
}  // namespace testkit
