// JSON string text for the host libraries' one-line reports and records.
#ifndef LCTN_JSON_TEXT_H
#define LCTN_JSON_TEXT_H

#include <cstdio>
#include <string>

namespace lctn {

// Appends `text` as a JSON string; null becomes JSON null. Bytes from 0x80 up
// pass through unchanged, so UTF-8 arguments stay readable.
inline void appendJson(std::string& out, const char* text) {
  if (!text) {
    out += "null";
    return;
  }
  out += '"';
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace lctn

#endif
