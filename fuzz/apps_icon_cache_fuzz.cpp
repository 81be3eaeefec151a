// An icon-theme.cache as a theme folder could hold it, or not: it is refused,
// or every name asked of it is answered within the file (each image names
// one of the cache's folders) or refused, and the answer ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux/apps_icon_cache_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto cache = apps_linux::IconCache::parse(bytes);
  if (!cache) return 0;
  // Names from the file itself (its strings), so that entries are found as
  // well as missed.
  std::vector<std::string> names{"", "a", "org.example.Paint"};
  for (size_t at = 0; at < bytes.size() && names.size() < 16;) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) names.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  std::vector<apps_linux::IconCache::Image> images;
  for (const std::string& name : names) {
    if (!cache->images(name, images)) continue;
    for (const auto& image : images) {
      if (image.folder >= cache->folders().size()) std::abort();
    }
  }
  return 0;
}
