// The pieces of the Linux key-typing backend that stand on their own: the
// key-code table, what a key's keysyms type, and the system's keyboard
// configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keyboard_scan.h"

namespace keyboard_linux {

// The evdev key at the place of each macOS ANSI key code 0 to 50.
extern const uint16_t evdevKeyOf[51];

// The spacing character a dead key stands for, or 0 for a keysym that is no
// dead key or whose accent has no spacing form.
char32_t spacingCharacterOf(uint32_t keysym);

// What a key's keysyms type, dead keys giving their spacing character. False,
// with `out` empty, when the text would take more than four UTF-16 units.
bool textOfKeysyms(const uint32_t* keysyms, size_t count, keyboard_scan::KeyText& out);

// XKBLAYOUT, XKBVARIANT and XKBMODEL of a keyboard configuration file in the
// shell syntax Debian uses; of a list, the first entry (the first group).
struct KeyboardConfiguration {
  std::string layout, variant, model;
};
KeyboardConfiguration parseConfiguration(std::string_view text);

// The identifier of the system's current layout: the XKB_DEFAULT_LAYOUT and
// XKB_DEFAULT_VARIANT environment variables, else the configuration file as
// last read, else "us".
std::string currentLayoutIdentifier();

}  // namespace keyboard_linux
