// Which key of a layout types a character, and how to name it as a
// Command-key combination. Written against a translation callback only, so
// that any layout, a real one or a table, can be scanned the same way.
#pragma once

#include <cstdint>
#include <type_traits>

namespace keyboard_scan {

// What one key types under one modifier state: at most four UTF-16 units.
// Empty when the key types nothing or the translation failed.
struct KeyText {
  char16_t units[4] = {};
  uint8_t length = 0;

  bool is(char16_t ch) const { return length == 1 && units[0] == ch; }
  friend bool operator==(const KeyText& a, const KeyText& b) {
    if (a.length != b.length) return false;
    for (uint8_t i = 0; i < a.length; ++i)
      if (a.units[i] != b.units[i]) return false;
    return true;
  }
};

// Modifier states in the one-byte form a translation takes.
inline constexpr uint8_t noModifiers = 0;
inline constexpr uint8_t commandState = 1;
inline constexpr uint8_t shiftState = 2;
inline constexpr uint8_t commandShiftState = 3;

// The passes as event-modifier masks: none first, then Shift.
inline constexpr uint16_t passes[] = {0x0000, 0x0200};

// Key codes 0 to 50 are the character keys of an ANSI keyboard; higher codes
// are editing, function and keypad keys, which are never named.
inline constexpr uint16_t lastKeyCode = 50;

// The number row's 3, 4 and 5: the Shift pass names what they type as it is,
// whatever Command does to them.
inline constexpr bool namesShiftedTextAsIs(uint16_t keyCode) {
  return keyCode == 20 || keyCode == 21 || keyCode == 23;
}

enum class Variant {
  none,          // no key types it, or it cannot be named
  character,     // { key: ch, shift: false }
  shiftedDigit,  // { key: digit, shift: true, typed: true }
  shiftedKey,    // { key: unshifted character, shift: true }
};

struct Match {
  Variant variant = Variant::none;
  char16_t key = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

// `translate(keyCode, state, out)` fills `out` with what the key types; it
// leaves `out` empty for a failed translation.
template <class Translate>
class Scan {
 public:
  explicit Scan(Translate& translate) : translate_(translate) {}

  Match run(char16_t ch) {
    for (const uint16_t mask : passes) {
      const auto state = static_cast<uint8_t>(mask >> 8);
      for (uint16_t k = 0; k <= lastKeyCode; ++k) {
        if (text(k, state).is(ch)) return examine(ch, k, state);
      }
    }
    return {};
  }

 private:
  KeyText text(uint16_t k, uint8_t state) {
    KeyText out;
    translate_(k, state, out);
    return out;
  }

  Match examine(char16_t ch, uint16_t k, uint8_t state) {
    const bool shiftPass = state != noModifiers;
    const KeyText withCommand = text(k, static_cast<uint8_t>((state & ~commandState) | commandState));
    const KeyText commandOnly = text(k, commandState);

    if (shiftPass && namesShiftedTextAsIs(k)) return {Variant::character, ch};

    if (withCommand.is(ch)) {
      if (shiftPass && commandOnly.length == 1 && commandOnly.units[0] >= u'0' && commandOnly.units[0] <= u'9')
        return {Variant::shiftedDigit, commandOnly.units[0]};
      return {Variant::character, ch};
    }

    if (shiftPass && withCommand == commandOnly && commandOnly.length == 1 && commandOnly.units[0] >= 0x21 &&
        commandOnly.units[0] <= 0x7E)
      return {Variant::shiftedKey, commandOnly.units[0]};

    // Some key still types it under Command: name the character itself.
    for (uint16_t j = 0; j <= lastKeyCode; ++j) {
      if (text(j, commandState).is(ch) || text(j, commandShiftState).is(ch)) return {Variant::character, ch};
    }
    return {};
  }

  Translate& translate_;
};

template <class Translate>
Match scan(char16_t ch, Translate&& translate) {
  Scan<std::remove_reference_t<Translate>> s(translate);
  return s.run(ch);
}

}  // namespace keyboard_scan
