// keysTyping: the Command-key combination on the key that types a character.
// menuKeys: the key equivalents of the application's menus.
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"
#include "keyboard_platform.h"
#include "keyboard_scan.h"
#include "napi_helpers.h"

namespace {

// The source a call translates with: the one named by a string second
// argument, or else the current layout. A name that matches nothing gives
// none; the current layout is not tried in its place.
std::shared_ptr<const keyboard_platform::InputSource> sourceFor(napi_env env, size_t argc, napi_value named) {
  napi_valuetype type = napi_undefined;
  if (argc >= 2 && napi_typeof(env, named, &type) == napi_ok && type == napi_string) {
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

// One menu and, depth first, its submenus. `path` holds the titles from the
// top-level item down to the item being looked at; `index` is where the next
// record goes. An item with a submenu is a way in, never a command, so its
// own key equivalent is not reported.
void drawnKeys(napi_env env, const keyboard_platform::Menu& menu, std::vector<std::string_view>& path,
               napi_value result, uint32_t& index) {
  const size_t count = keyboard_platform::itemCount(menu);
  for (size_t i = 0; i < count; ++i) {
    const keyboard_platform::MenuItem& item = keyboard_platform::itemAt(menu, i);
    path.push_back(keyboard_platform::title(item));
    if (const keyboard_platform::Menu* submenu = keyboard_platform::submenu(item)) {
      drawnKeys(env, *submenu, path, result, index);
    } else if (const std::string_view key = keyboard_platform::keyEquivalent(item); !key.empty()) {
      napi_value record = nullptr, titles = nullptr, modifiers = nullptr;
      napi_create_object(env, &record);
      napi_create_array(env, &titles);
      for (uint32_t at = 0; at < path.size(); ++at) napi_set_element(env, titles, at, sg::string(env, path[at]));
      napi_create_array(env, &modifiers);
      const uint64_t mask = keyboard_platform::keyEquivalentModifierMask(item);
      uint32_t next = 0;
      for (const ModifierName& modifier : modifierNames) {
        if (mask & modifier.flag) napi_set_element(env, modifiers, next++, sg::string(env, modifier.name));
      }
      napi_set_named_property(env, record, "path", titles);
      napi_set_named_property(env, record, "key", sg::string(env, key));
      napi_set_named_property(env, record, "modifiers", modifiers);
      napi_set_element(env, result, index++, record);
    }
    path.pop_back();
  }
}

}  // namespace

napi_value keysTyping(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return nullptr;

  // Room for two units and the terminator: a longer string is cut to two,
  // which is enough to tell it from one character.
  char16_t units[3] = {};
  size_t copied = 0;
  if (argc == 0 || napi_get_value_string_utf16(env, argv[0], units, 3, &copied) != napi_ok || copied != 1)
    return sg::refuse(env, usage::keysTyping);
  const char16_t ch = units[0];

  const auto source = sourceFor(env, argc, argv[1]);
  if (!source || !source->hasKeyLayout()) return sg::null(env);

  // The keyboard type is asked before every translation, as a keyboard may
  // be swapped at any moment.
  auto translate = [&source](uint16_t keyCode, uint8_t state, keyboard_scan::KeyText& out) {
    if (!source->translate(keyCode, state, keyboard_platform::keyboardType(), out)) out = {};
  };
  return resultOf(env, keyboard_scan::scan(ch, translate));
}

napi_value menuKeys(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_array(env, &result);
  uint32_t index = 0;
  std::vector<std::string_view> path;
  if (const auto menu = keyboard_platform::mainMenu()) drawnKeys(env, *menu, path, result, index);
  return result;
}
