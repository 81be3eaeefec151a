// The test kit addon's entry and its shared argument readers.
#include "testkit.h"

#include <cmath>

namespace testkit {

namespace {
// Built on first use, so a `Calls` object in another unit can add to it whatever order the static
// initializers run in. The vector is not freed, which keeps the `Call` addresses handed to
// JavaScript functions valid until the process ends.
std::vector<Call>& registry() {
  static auto* const calls = new std::vector<Call>;
  return *calls;
}
}  // namespace

// Runs during static initialization. An insertion can move the entries already held, so no address
// into the registry may be taken before the last unit has added its calls.
Calls::Calls(std::initializer_list<Call> calls) { registry().insert(registry().end(), calls); }

const std::vector<Call>& allCalls() { return registry(); }

bool pending(napi_env env) {
  bool is = false;
  napi_is_exception_pending(env, &is);
  return is;
}

napi_value fail(napi_env env, const char* call, const std::string& what) {
  // The null return lets an entry write `return fail(...)`. Because a pending exception wins, a
  // caller may use it after a failed reader without asking whether the value was wrong or a getter
  // threw.
  if (!pending(env)) napi_throw_type_error(env, nullptr, (std::string(call) + ": " + what).c_str());
  return nullptr;
}

// The null check lets the readers take what `property` gives for an absent member: it is refused
// as a wrong type and does not reach napi_typeof.
static bool typeIs(napi_env env, napi_value value, napi_valuetype wanted) {
  napi_valuetype type;
  return value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == wanted;
}

bool readNumber(napi_env env, napi_value value, double& out) {
  return typeIs(env, value, napi_number) && napi_get_value_double(env, value, &out) == napi_ok;
}

bool readInteger(napi_env env, napi_value value, int64_t& out) {
  double d;
  // The bound is 2^53 - 1, up to which each integer has a double of its own. 2.5 fails the trunc
  // test; 9007199254740992 fails the bound, since 2^53 + 1 rounds to the same double. The bound
  // also keeps the cast below in range.
  if (!readNumber(env, value, d) || !std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740991.0)
    return false;
  out = static_cast<int64_t>(d);
  return true;
}

// A string too large to hold raises std::bad_alloc, which the call's guard
// answers as what it is rather than as the caller's mistake.
bool readString(napi_env env, napi_value value, std::string& out) {
  return typeIs(env, value, napi_string) && sg::utf8Of(env, value, out);
}

bool readBool(napi_env env, napi_value value, bool& out) {
  return typeIs(env, value, napi_boolean) && napi_get_value_bool(env, value, &out) == napi_ok;
}

bool readStringOrNull(napi_env env, napi_value value, std::optional<std::string>& out) {
  if (isNullish(env, value)) {
    out.reset();
    return true;
  }
  // Read into a local first, so a value of the wrong type leaves `out` as it was.
  std::string text;
  if (!readString(env, value, text)) return false;
  out = std::move(text);
  return true;
}

bool isNullish(napi_env env, napi_value value) {
  return value == nullptr || typeIs(env, value, napi_null) || typeIs(env, value, napi_undefined);
}

// Arrays pass too, as their type is object; null and functions have types of their own and do not.
bool isObject(napi_env env, napi_value value) { return typeIs(env, value, napi_object); }

bool property(napi_env env, napi_value object, const char* name, napi_value& out) {
  out = nullptr;
  napi_value value;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return false;
  // Only undefined is folded into a null handle. A JavaScript null comes back as a value, so a
  // caller that accepts it must ask `isNullish`.
  if (!typeIs(env, value, napi_undefined)) out = value;
  return true;
}

static bool readNumbers(napi_env env, napi_value value, double* out, uint32_t n) {
  bool array = false;
  uint32_t length = 0;
  if (napi_is_array(env, value, &array) != napi_ok || !array) return false;
  // The length must match exactly: [1, 2, 3] is refused as a rectangle before an element is read.
  if (napi_get_array_length(env, value, &length) != napi_ok || length != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    napi_value element;
    if (napi_get_element(env, value, i, &element) != napi_ok) return false;
    // `readNumber` lets NaN and the infinities through, so they are stopped here. A failure midway
    // leaves `out` partly written, which is why `readRect` and `readPoint` pass a local array.
    if (!readNumber(env, element, out[i]) || !std::isfinite(out[i])) return false;
  }
  return true;
}

bool readRect(napi_env env, napi_value value, desktop::Rect& out) {
  double v[4];
  if (!readNumbers(env, value, v, 4)) return false;
  out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool readPoint(napi_env env, napi_value value, desktop::Point& out) {
  double v[2];
  if (!readNumbers(env, value, v, 2)) return false;
  out = {v[0], v[1]};
  return true;
}

napi_value number(napi_env env, double value) {
  napi_value out = nullptr;
  napi_create_double(env, value, &out);
  return out;
}

napi_value undefined(napi_env env) {
  napi_value out = nullptr;
  napi_get_undefined(env, &out);
  return out;
}

napi_value rect(napi_env env, const desktop::Rect& r) {
  napi_value out = nullptr;
  napi_create_array_with_length(env, 4, &out);
  // The same order `readRect` takes, so a result can be passed back as an argument.
  const double v[4] = {r.x, r.y, r.width, r.height};
  for (uint32_t i = 0; i < 4; ++i) napi_set_element(env, out, i, number(env, v[i]));
  return out;
}

napi_value set(napi_env env, napi_value object, const char* name, napi_value value) {
  napi_set_named_property(env, object, name, value);
  return object;
}

napi_value idOrNull(napi_env env, uint64_t id) {
  return id == 0 ? null(env) : number(env, static_cast<double>(id));
}

std::shared_ptr<desktop::View> viewArg(napi_env env, napi_value value, const char* call) {
  int64_t id = 0;
  // Zero and negatives are refused before the cast below, which would turn -1 into
  // 18446744073709551615.
  if (!readInteger(env, value, id) || id <= 0) {
    fail(env, call, "the view id must be a positive integer");
    return nullptr;
  }
  auto view = desktop::View::withId(static_cast<uint64_t>(id));
  if (!view) fail(env, call, "no live view has id " + std::to_string(id));
  return view;
}

}  // namespace testkit

// Node looks this symbol up when it loads the addon, and gives the addon the behaviour of the
// Node-API version returned.
extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

namespace {

// Every call's entry: the call's own, with memory running out inside it
// turned into its answer for that, since an exception must never leave a
// callback (the host would end the process).
napi_value guardedCall(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  // One callback serves all the calls; the data pointer set at registration says which `Call` this
  // is.
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) != napi_ok || data == nullptr) return nullptr;
  const auto& call = *static_cast<const testkit::Call*>(data);
  napi_value result = nullptr;
  // When memory runs out, `result` is dropped and the call's own `onNoMemory` decides the answer.
  if (sg::ranOutOfMemory([&] { result = call.entry(env, info); })) return sg::fallBack(env, call.onNoMemory);
  return result;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  // The calls are all added before registration, so each stays where it is.
  for (const auto& call : testkit::allCalls()) {
    napi_value function;
    // The cast is there because Node-API takes a plain void pointer; `guardedCall` reads it back
    // as const. The function keeps this address, so the registry must not grow from here on.
    if (napi_create_function(env, call.name, NAPI_AUTO_LENGTH, guardedCall, const_cast<testkit::Call*>(&call), &function) != napi_ok ||
        napi_set_named_property(env, exports, call.name, function) != napi_ok)
      return nullptr;
  }
  return exports;
}
