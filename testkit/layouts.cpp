// Table keyboard layouts that tests install and make current, the file the
// system's keyboard configuration is read from, and the count of key
// translations served.
#include "desktop/keyboard.h"
#include "testkit.h"

namespace testkit {
namespace {

// A present argument that is a string or null; an absent one is refused.
bool readOptionalString(napi_env env, Args<2>& args, std::optional<std::string>& out) {
  // Takes Args<2> because all its callers declare that size, even though they use only the first
  // argument.
  return args.ok && args.has(0) && readStringOrNull(env, args.at[0], out);
}

// Calls translate once for every pair of key and state, and keeps the answers in a table, so no
// JavaScript is needed when a key is translated later. The layout is installed only when the table
// is complete; any failure on the way drops the table and leaves the installed layouts as they
// were.
napi_value installLayout(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string id;
  napi_valuetype type = napi_undefined;
  if (!args.ok || !args.has(1) || !readString(env, args.at[0], id) || id.empty() ||
      napi_typeof(env, args.at[1], &type) != napi_ok || type != napi_function)
    return fail(env, "installLayout", "takes (id, translate): a non-empty string and a function");

  auto table = std::make_shared<desktop::TableLayout>();
  for (uint16_t key = 0; key < desktop::TableLayout::keyCount; ++key) {
    for (uint8_t state = 0; state < desktop::TableLayout::stateCount; ++state) {
      napi_value argv[2] = {number(env, key), number(env, state)}, text = nullptr;
      // An exception thrown by translate stays pending and reaches the test unchanged.
      if (napi_call_function(env, undefined(env), args.at[1], 2, argv, &text) != napi_ok) return nullptr;
      const std::string where = "translate(" + std::to_string(key) + ", " + std::to_string(int{state}) + ")";
      napi_valuetype returned = napi_undefined;
      napi_typeof(env, text, &returned);
      if (returned == napi_null) {
        // Null is stored as no translation, which differs from an empty string, stored as a text
        // of length 0.
        table->set(key, state, std::nullopt);
        continue;
      }
      // Room for one unit more than a translation may hold, to see it overflow.
      char16_t buffer[6] = {};
      size_t length = 0;
      if (returned != napi_string || napi_get_value_string_utf16(env, text, buffer, 6, &length) != napi_ok)
        return fail(env, "installLayout", where + " must return a string or null");
      // The six slots hold five units and the terminator. A string of 4 units gives length 4 and
      // passes; one of 5 or of 9 gives length 5 and is refused.
      if (length > 4) return fail(env, "installLayout", where + " returned more than 4 UTF-16 units");
      // Built from the length, so a NUL unit within the text is kept.
      std::u16string units(buffer, length);
      table->set(key, state, std::move(units));
    }
  }
  desktop::keyboard().install(id, std::move(table));
  return undefined(env);
}

napi_value setCurrentLayout(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::optional<std::string> id;
  if (!readOptionalString(env, args, id)) return fail(env, "setCurrentLayout", "takes a layout id or null");
  if (!desktop::keyboard().setCurrent(id))
    return fail(env, "setCurrentLayout", "no table layout is installed as \"" + *id + "\"");
  return undefined(env);
}

// Null is accepted and passed on as an empty optional, but an empty path is refused, so the two
// cannot be confused.
napi_value setKeyboardConfiguration(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::optional<std::string> path;
  if (!readOptionalString(env, args, path) || (path && path->empty()))
    return fail(env, "setKeyboardConfiguration", "takes a file path or null");
  desktop::keyboard().setConfigurationFile(std::move(path));
  return undefined(env);
}

napi_value keyTranslations(napi_env env, napi_callback_info) {
  // JavaScript numbers are doubles, which hold a count exactly up to 2^53.
  return number(env, static_cast<double>(desktop::keyboard().translations()));
}

const Calls calls{
    {"installLayout", installLayout},
    {"setCurrentLayout", setCurrentLayout},
    {"setKeyboardConfiguration", setKeyboardConfiguration},
    {"keyTranslations", keyTranslations},
};

}  // namespace
}  // namespace testkit
