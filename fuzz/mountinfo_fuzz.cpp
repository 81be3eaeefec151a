// The mount table's text as the kernel could write it, or not: either every
// line is read, each entry from its own line, or nothing is; an overlay's
// options give back the layers they name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  {
    std::vector<mount_table::Entry> entries;
    const bool whole = mount_table::parse(text, entries);
    if (!whole && !entries.empty()) std::abort();
    if (whole && entries.size() != mount_table::detail::mountLines(text)) std::abort();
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
