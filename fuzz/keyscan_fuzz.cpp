// The key-typing scan over layouts made from random tables: it stays within
// its translation bound, and what it names is backed by the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keyboard_scan.h"

using keyboard_scan::KeyText;
using keyboard_scan::Variant;

namespace {

// A small alphabet, so that random tables often type the sought character.
constexpr char16_t alphabet[] = {u'a', u'A', u'1', u'!', u'=', u'+', u' ', u'\u00e9', u'3', u'#', u'q', u'Q', u'0', u'/'};

struct Table {
  KeyText text[51][4];
  int translations = 0;
  void operator()(uint16_t k, uint8_t state, KeyText& out) {
    ++translations;
    out = text[k][state & 3];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Table table;
  const char16_t ch = alphabet[data[0] % (sizeof alphabet / sizeof alphabet[0])];
  size_t at = 1;
  bool typedPlainOrShifted = false;
  for (int k = 0; k <= 50; ++k) {
    for (int m = 0; m < 4; ++m) {
      const uint8_t byte = at < size ? data[at++] : 0;
      KeyText& t = table.text[k][m];
      if (byte == 0) continue;  // a failed translation
      t.length = 1 + (byte >> 6 == 3);
      for (int u = 0; u < t.length; ++u) t.units[u] = alphabet[(byte + u) % (sizeof alphabet / sizeof alphabet[0])];
      if ((m == 0 || m == 2) && t.is(ch)) typedPlainOrShifted = true;
    }
  }

  const auto match = keyboard_scan::scan(ch, table);
  if (table.translations > 206) std::abort();
  if (!typedPlainOrShifted && match.variant != Variant::none) std::abort();
  switch (match.variant) {
    case Variant::none:
      break;
    case Variant::character:
      if (match.key != ch) std::abort();
      break;
    case Variant::shiftedDigit:
      if (match.key < u'0' || match.key > u'9') std::abort();
      break;
    case Variant::shiftedKey:
      if (match.key < 0x21 || match.key > 0x7E) std::abort();
      break;
  }
  return 0;
}
