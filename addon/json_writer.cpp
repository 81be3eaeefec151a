#include "json_writer.h"

#include <array>
#include <cstdint>

namespace json_writer {
namespace {

// What one ASCII byte becomes inside a JSON string: 0 for itself, 'u' for a
// \u00XX escape, or the letter of its short escape.
constexpr std::array<char, 128> escapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// The length of the UTF-8 character at `p` when it is one; otherwise 0 with
// `bad` set to the length of the longest prefix of it that could have begun
// a character (at least 1), which is replaced as a whole.
size_t characterLength(const unsigned char* p, const unsigned char* end, size_t& bad) {
  const unsigned char lead = p[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (p + i == end || p[i] < low || p[i] > high) {
      bad = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

bool appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  static constexpr char hex[] = "0123456789abcdef";
  bool ascii = true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // the bytes since the last one written differently
  auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  };
  while (p != end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      const char escape = escapes[c];
      if (escape == 0) {
        ++p;
        continue;
      }
      flush();
      if (escape == 'u') {
        const char sequence[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(sequence, sizeof sequence);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      run = ++p;
      continue;
    }
    ascii = false;
    size_t bad = 0;
    const size_t length = characterLength(p, end, bad);
    if (length != 0) {
      p += length;
      continue;
    }
    flush();
    out.append("\xEF\xBF\xBD");
    p += bad;
    run = p;
  }
  flush();
  out.push_back('"');
  return ascii;
}

bool appendObject(std::string& out, std::span<const Member> members) {
  bool ascii = true;
  out.push_back('{');
  bool first = true;
  for (const Member& member : members) {
    if (!first) out.push_back(',');
    first = false;
    ascii &= appendString(out, member.name);
    out.push_back(':');
    ascii &= appendString(out, member.value);
  }
  out.push_back('}');
  return ascii;
}

}  // namespace json_writer
