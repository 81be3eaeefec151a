// keysTyping: the Command-key combination on the key that types a character.
// menuKeys: the key equivalents of the application's menus.
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"
#include "json_writer.h"
#include "keyboard_platform.h"
#include "keyboard_scan.h"
#include "napi_helpers.h"

namespace {

// The source a call translates with: the one named by a string second
// argument, or else the current layout. A name that matches nothing gives
// none; the current layout is not tried in its place.
std::shared_ptr<const keyboard_platform::InputSource> sourceFor(napi_env env, napi_value named) {
  napi_valuetype type = napi_undefined;
  if (named != nullptr && napi_typeof(env, named, &type) == napi_ok && type == napi_string) {
    std::string identifier;
    if (!sg::utf8Of(env, named, identifier)) return nullptr;
    // Identifiers are C strings to the system: an embedded NUL ends one.
    identifier.resize(std::char_traits<char>::length(identifier.c_str()));
    return keyboard_platform::installedSource(identifier);
  }
  return keyboard_platform::currentKeyboardLayout();
}

napi_value resultOf(napi_env env, const keyboard_scan::Match& match) {
  using keyboard_scan::Variant;
  if (match.variant == Variant::none) return sg::null(env);
  napi_value result = nullptr, key = nullptr;
  napi_create_object(env, &result);
  napi_create_string_utf16(env, &match.key, 1, &key);
  napi_set_named_property(env, result, "key", key);
  napi_set_named_property(env, result, "shift", sg::boolean(env, match.variant != Variant::character));
  if (match.variant == Variant::shiftedDigit) napi_set_named_property(env, result, "typed", sg::boolean(env, true));
  return result;
}

// The modifier names in the order they are drawn, not the order of the bits.
struct ModifierName {
  uint64_t flag;
  const char* name;
};
constexpr ModifierName modifierNames[] = {
    {uint64_t{1} << 20, "cmd"},
    {uint64_t{1} << 18, "ctrl"},
    {uint64_t{1} << 19, "alt"},
    {uint64_t{1} << 17, "shift"},
};

// Every menu item that has a key equivalent, depth first: `found` gets the
// titles from the top-level item down to the item, its key and its modifier
// mask. An item with a submenu is a way in, never a command, so its own key
// equivalent is not reported.
template <class Found>
void walkMenu(const keyboard_platform::Menu& menu, std::vector<std::string_view>& path, Found& found) {
  const size_t count = menu.itemCount();
  for (size_t i = 0; i < count; ++i) {
    const keyboard_platform::MenuItem item = menu.item(i);
    path.push_back(item.title);
    if (item.submenu != nullptr) {
      walkMenu(*item.submenu, path, found);
    } else if (!item.keyEquivalent.empty()) {
      found(path, item.keyEquivalent, item.keyEquivalentModifierMask);
    }
    path.pop_back();
  }
}

// The records as the JSON text of an array. V8's JSON parser makes a
// thousand objects of one shape several times faster than Node-API can put
// them together a property at a time.
struct RecordsText {
  std::string text = "[";
  bool ascii = true;
  void operator()(const std::vector<std::string_view>& path, std::string_view key, uint64_t mask) {
    if (text.size() > 1) text.push_back(',');
    text.append("{\"path\":[");
    for (size_t at = 0; at < path.size(); ++at) {
      if (at > 0) text.push_back(',');
      ascii &= json_writer::appendString(text, path[at]);
    }
    text.append("],\"key\":");
    ascii &= json_writer::appendString(text, key);
    text.append(",\"modifiers\":[");
    bool first = true;
    for (const ModifierName& modifier : modifierNames) {
      if (!(mask & modifier.flag)) continue;
      if (!first) text.push_back(',');
      first = false;
      text.push_back('"');
      text.append(modifier.name);
      text.push_back('"');
    }
    text.append("]}");
  }
};

// The same records made with Node-API, one property at a time, for when
// JSON.parse cannot be had.
struct RecordsArray {
  napi_env env;
  napi_value array = nullptr;
  uint32_t index = 0;
  explicit RecordsArray(napi_env env) : env(env) { napi_create_array(env, &array); }
  void operator()(const std::vector<std::string_view>& path, std::string_view key, uint64_t mask) {
    napi_value record = nullptr, titles = nullptr, modifiers = nullptr;
    napi_create_object(env, &record);
    napi_create_array(env, &titles);
    for (uint32_t at = 0; at < path.size(); ++at) napi_set_element(env, titles, at, sg::string(env, path[at]));
    napi_create_array(env, &modifiers);
    uint32_t next = 0;
    for (const ModifierName& modifier : modifierNames) {
      if (mask & modifier.flag) napi_set_element(env, modifiers, next++, sg::string(env, modifier.name));
    }
    napi_set_named_property(env, record, "path", titles);
    napi_set_named_property(env, record, "key", sg::string(env, key));
    napi_set_named_property(env, record, "modifiers", modifiers);
    napi_set_element(env, array, index++, record);
  }
};

// JSON.parse as the environment has it now, or null when it has none. It is
// looked up on every call rather than kept: a reference kept across calls
// would outlive an environment that ends without tearing down, and the
// look-up costs a few hundred nanoseconds against a walk of the menu.
napi_value jsonParse(napi_env env) {
  napi_value global = nullptr, json = nullptr, parse = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, "JSON", &json) != napi_ok ||
      napi_typeof(env, json, &type) != napi_ok || type != napi_object ||
      napi_get_named_property(env, json, "parse", &parse) != napi_ok || napi_typeof(env, parse, &type) != napi_ok ||
      type != napi_function) {
    sg::dropPendingException(env);
    return nullptr;
  }
  return parse;
}

}  // namespace

napi_value keysTyping(napi_env env, napi_callback_info info) {
  const sg::Args<2> args(env, info);

  // Room for two units and the terminator: a longer string is cut to two,
  // which is enough to tell it from one character.
  char16_t units[3] = {};
  size_t copied = 0;
  if (!args.has(0) || napi_get_value_string_utf16(env, args.arg(0), units, 3, &copied) != napi_ok || copied != 1)
    return sg::refuse(env, usage::keysTyping);
  const char16_t ch = units[0];

  const auto source = sourceFor(env, args.arg(1));
  if (!source || !source->hasKeyLayout()) return sg::null(env);

  // The keyboard type is asked before every translation, as a keyboard may
  // be swapped at any moment.
  auto translate = [&source](uint16_t keyCode, uint8_t state, keyboard_scan::KeyText& out) {
    if (!source->translate(keyCode, state, keyboard_platform::keyboardType(), out)) out = {};
  };
  return resultOf(env, keyboard_scan::scan(ch, translate));
}

napi_value menuKeys(napi_env env, napi_callback_info) {
  const auto menu = keyboard_platform::mainMenu();
  std::vector<std::string_view> path;
  RecordsText records;
  // The menus rarely change between calls: room for the last call's text
  // spares growing it step by step, a tenth of the call.
  static size_t lastLength = 0;
  records.text.reserve(lastLength + 1);
  if (menu) walkMenu(*menu, path, records);
  records.text.push_back(']');
  lastLength = records.text.size();

  napi_value parse = jsonParse(env), text = nullptr, undefined = nullptr, result = nullptr;
  bool array = false;
  const napi_status made =
      records.ascii ? napi_create_string_latin1(env, records.text.data(), records.text.size(), &text)
                    : napi_create_string_utf8(env, records.text.data(), records.text.size(), &text);
  if (parse != nullptr && made == napi_ok && napi_get_undefined(env, &undefined) == napi_ok &&
      napi_call_function(env, undefined, parse, 1, &text, &result) == napi_ok &&
      napi_is_array(env, result, &array) == napi_ok && array)
    return result;
  // JSON.parse was taken away or made to fail: the records are built here.
  sg::dropPendingException(env);
  RecordsArray built(env);
  if (menu) walkMenu(*menu, path, built);
  return built.array;
}
