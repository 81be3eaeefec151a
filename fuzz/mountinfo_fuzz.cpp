// The mount table's text as the kernel could write it, or not: every line is
// either read or passed over, and what is read comes from that line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux/volume_linux.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<MountLine> lines;
  parseMountLines(text, lines);

  size_t newlines = 0;
  for (char c : text) newlines += c == '\n';
  if (lines.size() > newlines + 1) std::abort();
  for (const auto& line : lines) {
    // Unescaping only ever shortens a field.
    if (line.point.size() > size || line.type.size() > size) std::abort();
  }

  // Decoding what was escaped gives the bytes back.
  std::string escaped;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = data[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      escaped += '\\';
      escaped += static_cast<char>('0' + (c >> 6));
      escaped += static_cast<char>('0' + ((c >> 3) & 7));
      escaped += static_cast<char>('0' + (c & 7));
    } else {
      escaped += static_cast<char>(c);
    }
  }
  if (unescape(escaped) != std::string(text)) std::abort();
  return 0;
}
