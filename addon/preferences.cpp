// forcedPreferences: the values an administrator forces on an application,
// and only those. It never throws: whatever cannot be read is skipped, and a
// call it cannot serve answers null.
#include <optional>
#include <string>

#include "exports.h"
#include "napi_helpers.h"
#include "preferences_platform.h"

namespace {

using preferences_platform::Value;

// A JavaScript string as its exact UTF-16 code units, an embedded NUL kept;
// none for anything that is not a string.
std::optional<std::u16string> stringOf(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::u16string text(length + 1, u'\0');
  size_t copied = 0;
  if (napi_get_value_string_utf16(env, value, text.data(), text.size(), &copied) != napi_ok) return std::nullopt;
  text.resize(copied);
  return text;
}

// Booleans, numbers and strings convert; every other kind of value has no
// JavaScript form here.
napi_value converted(napi_env env, const Value& value) {
  napi_value out = nullptr;
  switch (value.kind) {
    case Value::Kind::boolean:
      napi_get_boolean(env, value.boolean, &out);
      break;
    case Value::Kind::number:
      napi_create_double(env, value.number, &out);
      break;
    case Value::Kind::string:
      napi_create_string_utf8(env, value.utf8.data(), value.utf8.size(), &out);
      break;
    case Value::Kind::other:
      break;
  }
  return out;
}

}  // namespace

napi_value forcedPreferences(napi_env env, napi_callback_info info) {
  const sg::Args<2> args(env, info);
  if (!args.has(1)) return sg::null(env);
  napi_value keys = args.arg(1);
  bool isArray = false;
  if (napi_is_array(env, keys, &isArray) != napi_ok || !isArray) return sg::null(env);
  auto applicationId = stringOf(env, args.arg(0));
  if (!applicationId) return sg::null(env);

  const auto preferences = preferences_platform::synchronize(*applicationId);
  if (!preferences) return sg::null(env);

  napi_value result = nullptr;
  if (napi_create_object(env, &result) != napi_ok) return sg::null(env);
  uint32_t length = 0;
  if (napi_get_array_length(env, keys, &length) != napi_ok) length = 0;

  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    // A getter or proxy that throws while an element is read must not make
    // the whole call throw: the exception is dropped with the element.
    if (napi_get_element(env, keys, i, &element) != napi_ok) {
      sg::dropPendingException(env);
      continue;
    }
    auto key = stringOf(env, element);
    if (!key || !preferences->valueIsForced(*key)) continue;
    auto value = preferences->copyValue(*key);
    if (!value) continue;
    // The element itself is the property key, so the name is exactly the
    // string the caller gave.
    if (napi_value js = converted(env, *value)) {
      if (napi_set_property(env, result, element, js) != napi_ok) sg::dropPendingException(env);
    }
  }
  return result;
}
