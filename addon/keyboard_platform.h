// What key typing and the menu walk need of the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keyboard_scan.h"

namespace keyboard_platform {

// The kind of physical keyboard attached, which some layouts consult.
using KeyboardType = uint32_t;

// An input source, held by a call for as long as it translates with it.
class InputSource {
 public:
  virtual ~InputSource() = default;

  // Whether the source has a key layout to translate with; an input method
  // may have none.
  virtual bool hasKeyLayout() const = 0;

  // What key code `keyCode` types on a key-down under modifier state `state`
  // (bit 1 Command, bit 2 Shift) on a keyboard of `type`: dead keys give
  // their own character instead of starting a sequence, and nothing carries
  // over from an earlier translation. False for a failed translation, or one
  // longer than four UTF-16 units; `out` is then left empty.
  virtual bool translate(uint16_t keyCode, uint8_t state, KeyboardType type, keyboard_scan::KeyText& out) const = 0;
};

// The current keyboard layout, asked afresh on every call; null when there is none.
std::shared_ptr<const InputSource> currentKeyboardLayout();

// The installed input source with this identifier, enabled or not; null when
// none is installed under it.
std::shared_ptr<const InputSource> installedSource(std::string_view identifier);

// The keyboard type as the system sees it now.
KeyboardType keyboardType();

class Menu;

// One item of a menu, as the menu gives it out: valid while that menu is held.
struct MenuItem {
  // UTF-8, exactly as the item holds them.
  std::string_view title;
  std::string_view keyEquivalent;
  // The modifier flags drawn beside the key equivalent, as event-modifier
  // bits (Shift 1 << 17, Control 1 << 18, Option 1 << 19, Command 1 << 20).
  uint64_t keyEquivalentModifierMask = 0;
  // Null when the item has no submenu.
  const Menu* submenu = nullptr;
};

// One of the application's menus. The menu a walk starts from holds the
// whole tree below it, unchanged, for as long as the walk holds it.
class Menu {
 public:
  virtual ~Menu() = default;
  virtual size_t itemCount() const = 0;
  // Item `index`, below itemCount().
  virtual MenuItem item(size_t index) const = 0;
};

// The main menu, held for the walk; null when the application has none.
std::shared_ptr<const Menu> mainMenu();

}  // namespace keyboard_platform
