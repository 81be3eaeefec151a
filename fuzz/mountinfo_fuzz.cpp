// The mount table's text as the kernel could write it, or not: every line is
// either read or passed over, and what is read comes from that line; an
// overlay's options give back the layers they name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string copy(text);
  if (FILE* stream = fmemopen(copy.data(), copy.size() + (copy.empty() ? 1 : 0), "r")) {
    std::vector<mount_table::Entry> entries;
    mount_table::parse(stream, entries);
    std::fclose(stream);
    size_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    if (entries.size() > newlines + 1) std::abort();
    for (const auto& entry : entries) {
      // Unescaping only ever shortens a field.
      if (entry.target.size() > size || entry.type.size() > size || entry.options.size() > size) std::abort();
    }
  }

  mount_table::Layers layers;
  if (mount_table::overlayLayers(text, layers)) {
    if (layers.lower.empty()) std::abort();
    for (const auto& layer : layers.lower) {
      if (layer.empty() || layer.size() > size) std::abort();
    }
  }

  // A layer name escaped as an overlay escapes it comes back whole.
  std::string escaped = "lowerdir=";
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\\' || c == ',' || c == ':') escaped += '\\';
    escaped += c;
  }
  const bool read = mount_table::overlayLayers(escaped, layers);
  if (read != (size > 0)) std::abort();
  if (read && (layers.lower.size() != 1 || layers.lower[0] != std::string(text))) std::abort();
  return 0;
}
