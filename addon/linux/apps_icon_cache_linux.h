// A theme folder's icon-theme.cache, in the format GTK documents: big-endian
// offsets into the file, a hash table of icon names, and for each name the
// cache's folders that hold it with the file extensions found there. Every
// offset is checked against the file, which may be damaged or hostile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apps_linux {

class IconCache {
 public:
  // The extensions an image's flags name.
  static constexpr uint16_t xpm = 1;
  static constexpr uint16_t svg = 2;
  static constexpr uint16_t png = 4;

  struct Image {
    uint16_t folder;  // index into folders()
    uint16_t extensions;
  };

  static std::optional<IconCache> parse(std::string bytes) {
    IconCache cache;
    cache.bytes_ = std::move(bytes);
    if (cache.u16(0) != 1) return std::nullopt;  // the only major version there is
    const std::optional<uint32_t> hash = cache.u32(4);
    const std::optional<uint32_t> list = cache.u32(8);
    if (!hash || !list) return std::nullopt;
    const std::optional<uint32_t> buckets = cache.u32(*hash);
    const std::optional<uint32_t> folders = cache.u32(*list);
    if (!buckets || *buckets == 0 || !folders) return std::nullopt;
    if (!cache.fits(*hash + 4ULL, 4ULL * *buckets) || !cache.fits(*list + 4ULL, 4ULL * *folders)) return std::nullopt;
    cache.hash_ = *hash;
    cache.buckets_ = *buckets;
    for (uint32_t folder = 0; folder < *folders; ++folder) {
      const std::optional<std::string_view> name = cache.text(*cache.u32(*list + 4 + 4 * folder));
      if (!name) return std::nullopt;
      cache.folders_.emplace_back(*name);
    }
    return cache;
  }

  const std::vector<std::string>& folders() const { return folders_; }

  // The images of `name`; false when the cache is damaged on the way.
  bool images(const std::string& name, std::vector<Image>& out) const {
    out.clear();
    uint32_t offset = *u32(hash_ + 4 + 4 * (hashOf(name) % buckets_));
    // A chain can be no longer than the file has room for entries; a longer
    // one loops.
    for (size_t steps = 0; offset != 0xffffffffU; ++steps) {
      if (steps > bytes_.size() / 12) return false;
      const std::optional<uint32_t> next = u32(offset);
      const std::optional<uint32_t> nameAt = u32(offset + 4ULL);
      const std::optional<uint32_t> listAt = u32(offset + 8ULL);
      if (!next || !nameAt || !listAt) return false;
      const std::optional<std::string_view> entry = text(*nameAt);
      if (!entry) return false;
      if (*entry == name) {
        const std::optional<uint32_t> count = u32(*listAt);
        if (!count || !fits(*listAt + 4ULL, 8ULL * *count)) return false;
        for (uint32_t image = 0; image < *count; ++image) {
          const uint64_t at = *listAt + 4ULL + 8ULL * image;
          const uint16_t folder = *u16(at);
          if (folder >= folders_.size()) return false;
          out.push_back(Image{folder, *u16(at + 2)});
        }
        return true;
      }
      offset = *next;
    }
    return true;
  }

 private:
  // The hash the cache's writer uses, over signed characters.
  static uint32_t hashOf(const std::string& name) {
    if (name.empty()) return 0;
    uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[0])));
    for (size_t i = 1; i < name.size(); ++i) {
      h = (h << 5) - h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
    }
    return h;
  }

  bool fits(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<uint16_t> u16(uint64_t offset) const {
    if (!fits(offset, 2)) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  std::optional<uint32_t> u32(uint64_t offset) const {
    if (!fits(offset, 4)) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
  }
  std::optional<std::string_view> text(uint64_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    const size_t end = bytes_.find('\0', offset);
    if (end == std::string::npos) return std::nullopt;
    return std::string_view(bytes_).substr(offset, end - offset);
  }

  std::string bytes_;
  uint32_t hash_ = 0;
  uint32_t buckets_ = 1;
  std::vector<std::string> folders_;
};

}  // namespace apps_linux
