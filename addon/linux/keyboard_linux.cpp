// Key typing on Linux: the system's layouts are xkeyboard-config's, compiled
// by libxkbcommon; the desktop model adds table layouts of its own. The menu
// walk reads the desktop model's main menu.
#include <dlfcn.h>
#include <libxml/xmlerror.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>
#include <xkbcommon/xkbregistry.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/keyboard.h"
#include "desktop/menu.h"
#include "keyboard_linux.h"
#include "keyboard_platform.h"
#include "posix_file.h"

namespace keyboard_linux {

// The evdev key at the place of each macOS ANSI key code, 0 to 50. Code 10
// is the extra key of ISO keyboards, beside the left Shift.
const uint16_t evdevKeyOf[51] = {
    KEY_A,         KEY_S,          KEY_D,        KEY_F,        KEY_H,         KEY_G,     KEY_Z,
    KEY_X,         KEY_C,          KEY_V,        KEY_102ND,    KEY_B,         KEY_Q,     KEY_W,
    KEY_E,         KEY_R,          KEY_Y,        KEY_T,        KEY_1,         KEY_2,     KEY_3,
    KEY_4,         KEY_6,          KEY_5,        KEY_EQUAL,    KEY_9,         KEY_7,     KEY_MINUS,
    KEY_8,         KEY_0,          KEY_RIGHTBRACE, KEY_O,      KEY_U,         KEY_LEFTBRACE, KEY_I,
    KEY_P,         KEY_ENTER,      KEY_L,        KEY_J,        KEY_APOSTROPHE, KEY_K,    KEY_SEMICOLON,
    KEY_BACKSLASH, KEY_COMMA,      KEY_SLASH,    KEY_N,        KEY_M,         KEY_DOT,   KEY_TAB,
    KEY_SPACE,     KEY_GRAVE,
};

char32_t spacingCharacterOf(uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_dead_grave: return U'`';
    case XKB_KEY_dead_acute: return U'\u00B4';
    case XKB_KEY_dead_circumflex: return U'^';
    case XKB_KEY_dead_tilde: return U'~';
    case XKB_KEY_dead_macron: return U'\u00AF';
    case XKB_KEY_dead_breve: return U'\u02D8';
    case XKB_KEY_dead_abovedot: return U'\u02D9';
    case XKB_KEY_dead_diaeresis: return U'\u00A8';
    case XKB_KEY_dead_abovering: return U'\u02DA';
    case XKB_KEY_dead_doubleacute: return U'\u02DD';
    case XKB_KEY_dead_caron: return U'\u02C7';
    case XKB_KEY_dead_cedilla: return U'\u00B8';
    case XKB_KEY_dead_ogonek: return U'\u02DB';
    case XKB_KEY_dead_iota: return U'\u037A';
    case XKB_KEY_dead_voiced_sound: return U'\u309B';
    case XKB_KEY_dead_semivoiced_sound: return U'\u309C';
    case XKB_KEY_dead_psili: return U'\u1FBF';
    case XKB_KEY_dead_dasia: return U'\u1FFE';
    case XKB_KEY_dead_belowring: return U'\u02F3';
    case XKB_KEY_dead_belowmacron: return U'\u02CD';
    case XKB_KEY_dead_belowtilde: return U'\u02F7';
    case XKB_KEY_dead_belowcomma: return U',';
    case XKB_KEY_dead_currency: return U'\u00A4';
    case XKB_KEY_dead_lowline: return U'_';
    case XKB_KEY_dead_aboveverticalline: return U'\u02C8';
    case XKB_KEY_dead_belowverticalline: return U'\u02CC';
    default: return 0;
  }
}

bool appendUtf16(char32_t c, keyboard_scan::KeyText& out) {
  if (c >= 0x10000) {
    if (out.length + 2 > 4) return false;
    c -= 0x10000;
    out.units[out.length++] = static_cast<char16_t>(0xD800 + (c >> 10));
    out.units[out.length++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    if (out.length + 1 > 4) return false;
    out.units[out.length++] = static_cast<char16_t>(c);
  }
  return true;
}

bool textOfKeysyms(const uint32_t* keysyms, size_t count, keyboard_scan::KeyText& out) {
  out = {};
  for (size_t i = 0; i < count; ++i) {
    char32_t c = spacingCharacterOf(keysyms[i]);
    if (c == 0) c = xkb_keysym_to_utf32(keysyms[i]);
    if (c == 0) continue;  // a key such as Shift or Escape's kin types nothing
    if (!appendUtf16(c, out)) {
      out = {};
      return false;
    }
  }
  return true;
}

std::string firstOf(std::string_view list) { return std::string(list.substr(0, list.find(','))); }

KeyboardConfiguration parseConfiguration(std::string_view text) {
  KeyboardConfiguration configuration;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("export ")) line.remove_prefix(7);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (name == "XKBLAYOUT") configuration.layout = firstOf(value);
    else if (name == "XKBVARIANT") configuration.variant = firstOf(value);
    else if (name == "XKBMODEL") configuration.model = firstOf(value);
  }
  return configuration;
}

}  // namespace keyboard_linux

namespace {

using keyboard_linux::KeyboardConfiguration;
using keyboard_platform::KeyboardType;
using keyboard_scan::KeyText;

// The model of a PC keyboard with the ISO extra key, for a system that names none.
constexpr const char* defaultModel = "pc105";

void silent(xkb_context*, xkb_log_level, const char*, va_list) {}
void silentRegistry(rxkb_context*, rxkb_log_level, const char*, va_list) {}

// One context for every keymap; it says nothing on standard error. The
// XKB_DEFAULT_* names are read by this backend itself, so the context must
// not fill them in behind its back. Kept once made; a context that could not
// be made is asked for again by the next call.
xkb_context* context() {
  static xkb_context* instance = nullptr;
  if (instance != nullptr) return instance;
  xkb_context* c = xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (c == nullptr) return nullptr;
  xkb_context_set_log_fn(c, silent);
  if (xkb_context_include_path_append_default(c) == 0) {
    xkb_context_unref(c);
    return nullptr;
  }
  instance = c;
  return instance;
}

using LayoutNames = std::set<std::string, std::less<>>;

// libxml2, which the registry library reads the list with, goes on past an
// allocation it could not make, and the registry then answers success with
// the layouts that came after it missing; libxml2 notes the failure as the
// thread's last error. It is loaded with the registry library, and looked up
// there at run time, so that the addon needs no library of its own for it.
// Where it cannot be found, a reading is trusted as the registry answers it.
struct XmlErrors {
  decltype(&xmlResetLastError) reset = nullptr;
  decltype(&xmlGetLastError) last = nullptr;
};

const XmlErrors& xmlErrors() {
  static const XmlErrors errors = [] {
    XmlErrors found;
    // Never unloaded while the registry library, which needs it, is loaded:
    // the reference taken here is kept for the process.
    void* library = dlopen("libxml2.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return found;
    found.reset = reinterpret_cast<decltype(&xmlResetLastError)>(dlsym(library, "xmlResetLastError"));
    found.last = reinterpret_cast<decltype(&xmlGetLastError)>(dlsym(library, "xmlGetLastError"));
    if (found.reset == nullptr || found.last == nullptr) found = {};
    return found;
  }();
  return errors;
}

// Every layout and variant that xkeyboard-config lists, as `layout` and
// `layout+variant`; none when the list could not be read whole.
std::unique_ptr<const LayoutNames> readRegistry() {
  rxkb_context* r = rxkb_context_new(RXKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (r == nullptr) return nullptr;
  rxkb_context_set_log_fn(r, silentRegistry);
  std::unique_ptr<LayoutNames> names;
  const XmlErrors& xml = xmlErrors();
  if (xml.reset != nullptr) xml.reset();
  const bool parsed = rxkb_context_include_path_append_default(r) && rxkb_context_parse(r, "evdev");
  const xmlError* error = xml.last != nullptr ? xml.last() : nullptr;
  if (parsed && (error == nullptr || error->code != XML_ERR_NO_MEMORY)) {
    names = std::make_unique<LayoutNames>();
    for (rxkb_layout* l = rxkb_layout_first(r); l != nullptr; l = rxkb_layout_next(l)) {
      const char* variant = rxkb_layout_get_variant(l);
      std::string name = rxkb_layout_get_name(l);
      if (variant != nullptr && *variant != '\0') name += std::string("+") + variant;
      names->insert(std::move(name));
    }
  }
  rxkb_context_unref(r);
  return names;
}

// The list, read once it has been read whole: it changes only when the
// package does. A reading that failed (a file that could not be opened or
// read, memory running out) is not kept, so the next call reads again; until
// then the call that saw the failure answers as for a layout that is not
// installed.
const LayoutNames* registry() {
  static const LayoutNames* names = nullptr;
  if (names == nullptr) names = readRegistry().release();
  return names;
}

// The system's keyboard configuration file as last read. It is read when a
// call asks for its input source, so every call sees the file as it is then;
// the keyboard type, asked before each translation, reuses that reading
// instead of opening the file two hundred times.
KeyboardConfiguration& lastConfiguration() {
  static auto* const configuration = new KeyboardConfiguration;
  return *configuration;
}
bool& configurationRead() {
  static bool read = false;
  return read;
}

void readConfiguration() {
  KeyboardConfiguration configuration;
  // A configuration file is a few lines of a regular file; anything larger,
  // or anything else at that path, is not one (and must not hold up the call).
  constexpr size_t configurationLimit = 65536;
  std::string text;
  if (posix_file::readFile(desktop::keyboard().configurationFile().c_str(), configurationLimit, text)) {
    configuration = keyboard_linux::parseConfiguration(text);
  }
  lastConfiguration() = std::move(configuration);
  configurationRead() = true;
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Keyboard types are small numbers standing for XKB model names, handed out
// in the order the models are first seen.
std::vector<std::string>& models() {
  static auto* const names = new std::vector<std::string>;
  return *names;
}

const std::string& modelOf(KeyboardType type) {
  static const std::string* const fallback = new std::string(defaultModel);
  return type < models().size() ? models()[type] : *fallback;
}

// A keymap compiled for one layout, variant and model, with a keyboard state
// per modifier state, so that a translation allocates nothing.
class Compiled {
 public:
  static std::shared_ptr<const Compiled> make(const std::string& layout, const std::string& variant,
                                              const std::string& model) {
    if (context() == nullptr) return nullptr;
    const xkb_rule_names names{"evdev", model.c_str(), layout.c_str(), variant.c_str(), ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return nullptr;
    std::shared_ptr<Compiled> compiled(new Compiled(keymap));
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t super = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO);
    for (uint8_t state = 0; state < 4; ++state) {
      xkb_state* s = xkb_state_new(keymap);
      if (s == nullptr) return nullptr;
      compiled->states_[state] = s;
      xkb_mod_mask_t mask = 0;
      if ((state & keyboard_scan::commandState) && super != XKB_MOD_INVALID) mask |= xkb_mod_mask_t{1} << super;
      if ((state & keyboard_scan::shiftState) && shift != XKB_MOD_INVALID) mask |= xkb_mod_mask_t{1} << shift;
      xkb_state_update_mask(s, mask, 0, 0, 0, 0, 0);
    }
    return compiled;
  }

  ~Compiled() {
    for (xkb_state* s : states_)
      if (s != nullptr) xkb_state_unref(s);
    xkb_keymap_unref(keymap_);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  bool translate(uint16_t keyCode, uint8_t state, KeyText& out) const {
    out = {};
    if (keyCode > keyboard_scan::lastKeyCode || state > 3) return false;
    const xkb_keysym_t* keysyms = nullptr;
    // xkb key codes are evdev codes offset by 8.
    const int count = xkb_state_key_get_syms(states_[state], keyboard_linux::evdevKeyOf[keyCode] + 8u, &keysyms);
    return keyboard_linux::textOfKeysyms(keysyms, count > 0 ? static_cast<size_t>(count) : 0, out);
  }

 private:
  explicit Compiled(xkb_keymap* keymap) : keymap_(keymap) {}
  xkb_keymap* keymap_;
  xkb_state* states_[4] = {};
};

// Compiled keymaps, most recently used first. Bounded, so that a caller
// walking every layout does not keep them all. Only keymaps that compiled
// are kept: a compilation that failed (a file the system could not open or
// read at that moment, memory) is tried again by the next call, so that one
// failure is never the answer for the rest of the process.
std::shared_ptr<const Compiled> compiled(const std::string& layout, const std::string& variant,
                                         const std::string& model) {
  struct Entry {
    std::string layout, variant, model;
    std::shared_ptr<const Compiled> keymap;
  };
  static auto* const cache = new std::vector<Entry>;
  constexpr size_t capacity = 16;
  for (auto it = cache->begin(); it != cache->end(); ++it) {
    if (it->layout == layout && it->variant == variant && it->model == model) {
      std::rotate(cache->begin(), it, it + 1);
      return cache->front().keymap;
    }
  }
  auto keymap = Compiled::make(layout, variant, model);
  if (keymap == nullptr) return nullptr;
  if (cache->size() == capacity) cache->pop_back();
  cache->insert(cache->begin(), Entry{layout, variant, model, keymap});
  return keymap;
}

class XkbSource final : public keyboard_platform::InputSource {
 public:
  XkbSource(std::string layout, std::string variant) : layout_(std::move(layout)), variant_(std::move(variant)) {}

  bool hasKeyLayout() const override { return keymapFor(keyboard_platform::keyboardType()) != nullptr; }

  bool translate(uint16_t keyCode, uint8_t state, KeyboardType type, KeyText& out) const override {
    desktop::keyboard().countTranslation();
    const Compiled* keymap = keymapFor(type);
    if (keymap == nullptr) {
      out = {};
      return false;
    }
    return keymap->translate(keyCode, state, out);
  }

 private:
  // The keymap of the last keyboard type asked for, kept for the call, since
  // the type hardly ever changes between two translations.
  const Compiled* keymapFor(KeyboardType type) const {
    if (!looked_ || type != type_) {
      keymap_ = compiled(layout_, variant_, modelOf(type));
      type_ = type;
      looked_ = true;
    }
    return keymap_.get();
  }

  std::string layout_, variant_;
  mutable bool looked_ = false;
  mutable KeyboardType type_ = 0;
  mutable std::shared_ptr<const Compiled> keymap_;
};

class TableSource final : public keyboard_platform::InputSource {
 public:
  explicit TableSource(std::shared_ptr<const desktop::TableLayout> table) : table_(std::move(table)) {}

  bool hasKeyLayout() const override { return true; }

  bool translate(uint16_t keyCode, uint8_t state, KeyboardType, KeyText& out) const override {
    desktop::keyboard().countTranslation();
    out = {};
    if (keyCode >= desktop::TableLayout::keyCount || state >= desktop::TableLayout::stateCount) return false;
    const auto& entry = table_->at(keyCode, state);
    if (!entry || entry->size() > 4) return false;
    for (const char16_t unit : *entry) out.units[out.length++] = unit;
    return true;
  }

 private:
  std::shared_ptr<const desktop::TableLayout> table_;
};

std::shared_ptr<const keyboard_platform::InputSource> xkbSource(std::string_view identifier) {
  const size_t plus = identifier.find('+');
  if (plus == std::string_view::npos) return std::make_shared<XkbSource>(std::string(identifier), std::string());
  return std::make_shared<XkbSource>(std::string(identifier.substr(0, plus)), std::string(identifier.substr(plus + 1)));
}

}  // namespace

namespace keyboard_linux {

std::string currentLayoutIdentifier() {
  std::string layout, variant;
  if (const char* fromEnvironment = environment("XKB_DEFAULT_LAYOUT")) {
    layout = firstOf(fromEnvironment);
    if (const char* v = environment("XKB_DEFAULT_VARIANT")) variant = firstOf(v);
  } else {
    layout = lastConfiguration().layout;
    variant = lastConfiguration().variant;
  }
  if (layout.empty()) return "us";
  return variant.empty() ? layout : layout + "+" + variant;
}

}  // namespace keyboard_linux

namespace keyboard_platform {

std::shared_ptr<const InputSource> currentKeyboardLayout() {
  if (auto table = desktop::keyboard().current()) return std::make_shared<TableSource>(std::move(table));
  readConfiguration();
  return xkbSource(keyboard_linux::currentLayoutIdentifier());
}

std::shared_ptr<const InputSource> installedSource(std::string_view identifier) {
  if (auto table = desktop::keyboard().layout(identifier)) return std::make_shared<TableSource>(std::move(table));
  const LayoutNames* names = registry();
  if (names == nullptr || !names->contains(identifier)) return nullptr;
  readConfiguration();
  return xkbSource(identifier);
}

KeyboardType keyboardType() {
  if (!configurationRead()) readConfiguration();
  const char* model = environment("XKB_DEFAULT_MODEL");
  if (model == nullptr) model = lastConfiguration().model.empty() ? defaultModel : lastConfiguration().model.c_str();
  auto& names = models();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == model) return static_cast<KeyboardType>(i);
  }
  names.emplace_back(model);
  return static_cast<KeyboardType>(names.size() - 1);
}

namespace {

// One of the model's menus. The model's menus never change once built, so
// the one at the top holds the whole tree; a submenu's view is made the
// first time the walk reaches it and lives as long as its parent's.
class ModelMenu : public Menu {
 public:
  explicit ModelMenu(const desktop::Menu& menu) : menu_(menu), submenus_(menu.items.size()) {}
  size_t itemCount() const override { return menu_.items.size(); }
  MenuItem item(size_t index) const override {
    const desktop::MenuItem& item = menu_.items[index];
    MenuItem out{item.title, item.keyEquivalent, item.modifierMask, nullptr};
    if (item.submenu) {
      auto& view = submenus_[index];
      if (!view) view = std::make_unique<ModelMenu>(*item.submenu);
      out.submenu = view.get();
    }
    return out;
  }

 private:
  const desktop::Menu& menu_;
  mutable std::vector<std::unique_ptr<ModelMenu>> submenus_;
};

// The top of a walk: keeps the model's menu alive while the walk holds it.
class MainMenu final : public ModelMenu {
 public:
  explicit MainMenu(std::shared_ptr<const desktop::Menu> menu) : ModelMenu(*menu), held_(std::move(menu)) {}

 private:
  std::shared_ptr<const desktop::Menu> held_;
};

}  // namespace

std::shared_ptr<const Menu> mainMenu() {
  auto menu = desktop::mainMenu();
  if (!menu) return nullptr;
  return std::make_shared<MainMenu>(std::move(menu));
}

}  // namespace keyboard_platform
