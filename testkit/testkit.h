// The test kit's frame: each unit adds its calls with a static `Calls`
// object, and a handful of argument readers shared by all of them. Every
// reader refuses a wrong value with a TypeError naming the call, and lets an
// exception raised by a getter or proxy pass through untouched.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "desktop/view.h"
#include "napi_helpers.h"

namespace testkit {

// A call, and what it answers when memory runs out inside it (the same
// guard as every export of the addon's): the out-of-memory error, thrown,
// or a promise rejected with it for a call that returns a promise.
struct Call {
  const char* name;
  napi_callback entry;
  sg::Fallback onNoMemory = sg::throwsError;
};

// Adds calls to the test kit's exports; used as a static object per unit.
struct Calls {
  Calls(std::initializer_list<Call> calls);
};

const std::vector<Call>& allCalls();

using sg::Args;

// Throws a TypeError "<call>: <what>" unless an exception is already pending.
napi_value fail(napi_env env, const char* call, const std::string& what);
bool pending(napi_env env);

bool readNumber(napi_env env, napi_value value, double& out);
bool readInteger(napi_env env, napi_value value, int64_t& out);
bool readString(napi_env env, napi_value value, std::string& out);
bool readBool(napi_env env, napi_value value, bool& out);
// A string, or null (or undefined) as none.
bool readStringOrNull(napi_env env, napi_value value, std::optional<std::string>& out);
bool isNullish(napi_env env, napi_value value);
bool isObject(napi_env env, napi_value value);
// A named property; `out` is null when it is absent or undefined. False when
// reading it threw.
bool property(napi_env env, napi_value object, const char* name, napi_value& out);
// [x, y, width, height] of finite numbers.
bool readRect(napi_env env, napi_value value, desktop::Rect& out);
bool readPoint(napi_env env, napi_value value, desktop::Point& out);

napi_value number(napi_env env, double value);
using sg::boolean;
using sg::null;
using sg::string;
napi_value undefined(napi_env env);
napi_value rect(napi_env env, const desktop::Rect& r);
napi_value idOrNull(napi_env env, uint64_t id);  // 0 is null
// Sets a named property and hands the object back, so results read as one chain.
napi_value set(napi_env env, napi_value object, const char* name, napi_value value);

// An open window the test kit made, by id, or null.
std::shared_ptr<desktop::Window> openWindowWithId(uint64_t id);

// A live view by id, or a TypeError naming the call.
std::shared_ptr<desktop::View> viewArg(napi_env env, napi_value value, const char* call);

}  // namespace testkit
