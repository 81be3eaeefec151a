// The icon-theme.cache reader against a cache GTK's own tool wrote, against
// every cut-short copy of it, and against caches damaged on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linux/apps_icon_cache_linux.h"

namespace {

using apps_linux::IconCache;

// gtk-update-icon-cache's output for a theme of three folders:
//   32x32/apps     org.example.Paint.png brush.png brush.xpm
//   48x48/apps     org.example.Paint.png canvas.png
//   scalable/apps  org.example.Paint.svg canvas.svg pencil-tool.svg
const unsigned char written[] = {
  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0xe4,
  0x00, 0x00, 0x00, 0x0b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
  0x00, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x00, 0x98, 0xff, 0xff, 0xff, 0xff,
  0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x5c,
  0x6f, 0x72, 0x67, 0x2e, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e,
  0x50, 0x61, 0x69, 0x6e, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
  0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
  0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x8c,
  0x62, 0x72, 0x75, 0x73, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
  0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbc,
  0x00, 0x00, 0x00, 0xa4, 0x00, 0x00, 0x00, 0xb0, 0x70, 0x65, 0x6e, 0x63,
  0x69, 0x6c, 0x2d, 0x74, 0x6f, 0x6f, 0x6c, 0x00, 0x00, 0x00, 0x00, 0x01,
  0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
  0x00, 0x00, 0x00, 0xc8, 0x00, 0x00, 0x00, 0xd0, 0x63, 0x61, 0x6e, 0x76,
  0x61, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xf4, 0x00, 0x00, 0x01, 0x00,
  0x00, 0x00, 0x01, 0x0c, 0x33, 0x32, 0x78, 0x33, 0x32, 0x2f, 0x61, 0x70,
  0x70, 0x73, 0x00, 0x00, 0x34, 0x38, 0x78, 0x34, 0x38, 0x2f, 0x61, 0x70,
  0x70, 0x73, 0x00, 0x00, 0x73, 0x63, 0x61, 0x6c, 0x61, 0x62, 0x6c, 0x65,
  0x2f, 0x61, 0x70, 0x70, 0x73, 0x00, 0x00, 0x00
};

// The length is passed because the bytes contain zeros: the very first one is 0, so a string built
// from the pointer alone would be empty.
std::string writtenBytes() { return std::string(reinterpret_cast<const char*>(written), sizeof written); }

// The folders and extensions the cache gives for `name`, by folder name.
std::map<std::string, uint16_t> imagesOf(const IconCache& cache, const std::string& name) {
  // A name the cache lacks must still give true, with no images; false is kept for a cache that
  // cannot be read.
  std::vector<IconCache::Image> images;
  EXPECT_TRUE(cache.images(name, images)) << name;
  std::map<std::string, uint16_t> byFolder;
  // A new folder starts at 0 and each image adds its extension bits, so several images in one
  // folder merge. at() throws on a folder index out of range, which fails the test instead of
  // reading past the list.
  for (const IconCache::Image& image : images) byFolder[cache.folders().at(image.folder)] |= image.extensions;
  return byFolder;
}

TEST(IconCache, ReadsWhatGtksToolWrote) {
  const std::optional<IconCache> cache = IconCache::parse(writtenBytes());
  ASSERT_TRUE(cache);
  // Compared as sets, so the order of the folder list does not matter.
  EXPECT_EQ(std::set<std::string>(cache->folders().begin(), cache->folders().end()),
            (std::set<std::string>{"32x32/apps", "48x48/apps", "scalable/apps"}));
  // "brush" has two extensions in one folder, so its bits are combined. The last three names are a
  // prefix of a real name, a name with its extension left on and an empty one: none may match, yet
  // each lookup must succeed.
  const struct {
    std::string name;
    std::map<std::string, uint16_t> images;
  } cases[] = {
      {"org.example.Paint", {{"32x32/apps", IconCache::png}, {"48x48/apps", IconCache::png}, {"scalable/apps", IconCache::svg}}},
      {"brush", {{"32x32/apps", IconCache::png | IconCache::xpm}}},
      {"canvas", {{"48x48/apps", IconCache::png}, {"scalable/apps", IconCache::svg}}},
      {"pencil-tool", {{"scalable/apps", IconCache::svg}}},
      {"pencil", {}},
      {"org.example.Paint.png", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(imagesOf(*cache, c.name), c.images) << c.name;
}

TEST(IconCache, ACacheCutShortIsRefusedOrAnswersWithinItself) {
  const std::string bytes = writtenBytes();
  // Tries every length from 0 to one byte short of the whole. Refusal by parse or by images is
  // fine; what is checked is that any image handed back points into the folder list. "pencil" is
  // not in the cache, so it also covers a lookup that finds nothing.
  for (size_t size = 0; size < bytes.size(); ++size) {
    const std::optional<IconCache> cache = IconCache::parse(bytes.substr(0, size));
    if (!cache) continue;
    for (const char* name : {"org.example.Paint", "brush", "canvas", "pencil-tool", "pencil"}) {
      std::vector<IconCache::Image> images;
      if (!cache->images(name, images)) continue;
      for (const IconCache::Image& image : images) EXPECT_LT(image.folder, cache->folders().size()) << size;
    }
  }
}

// A cache of one bucket whose one icon, named "zzz", chains to `chain`.
std::string oneIcon(uint32_t chain, uint16_t major = 1, uint32_t buckets = 1) {
  // Layout: header at 0, hash table at 12, the icon at 20, its name at 32, the folder list at 36
  // and the folder's name at 44. That name ends at byte 54, and one zero byte fills up to 56.
  std::string bytes(56, '\0');
  const auto put16 = [&](size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
  };
  // Numbers are stored high byte first: 12 becomes 00 00 00 0c.
  const auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put16(0, major);
  put32(4, 12);  // hash table
  put32(8, 36);  // folder list
  // There is room for one bucket whatever count is written, so any other count makes the header
  // disagree with the data.
  put32(12, buckets);
  put32(16, 20);  // the bucket's icon
  put32(20, chain);
  put32(24, 32);  // its name
  // The offset of the icon's image list, deliberately outside the 56 bytes, so a lookup that
  // matches "zzz" has to fail.
  put32(28, 0xffffffffU);
  // The explicit length keeps the closing zero, and replacing four bytes with four leaves the
  // later offsets valid.
  bytes.replace(32, 4, std::string("zzz\0", 4));
  put32(36, 1);
  put32(40, 44);
  bytes.replace(44, 11, std::string("32x32/apps\0", 11));
  return bytes;
}

TEST(IconCache, DamagedCachesAreRefusedOrFailTheName) {
  // The undamaged header parses, so each refusal below comes from the one value changed.
  EXPECT_TRUE(IconCache::parse(oneIcon(0xffffffffU)));
  EXPECT_FALSE(IconCache::parse(oneIcon(0xffffffffU, 2))) << "another major version";
  EXPECT_FALSE(IconCache::parse(oneIcon(0xffffffffU, 1, 0))) << "no buckets";
  // At four bytes a bucket this count needs 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so
  // a size check done that way would let it through.
  EXPECT_FALSE(IconCache::parse(oneIcon(0xffffffffU, 1, 0x40000000U))) << "buckets past the end";
  const struct {
    // 20 is the icon's own offset, 4000 lies far past the 56 bytes and 2 falls inside the header.
    const char* title;
    uint32_t chain;
  } chains[] = {{"a chain back to itself", 20}, {"a chain past the end", 4000}, {"a chain into the header", 2}};
  for (const auto& c : chains) {
    const std::optional<IconCache> cache = IconCache::parse(oneIcon(c.chain));
    // parse must accept all three, since the bad chain only matters once a lookup follows it.
    ASSERT_TRUE(cache) << c.title;
    std::vector<IconCache::Image> images;
    // With a single bucket every name lands on the one icon. "not-there" does not match "zzz", so
    // the lookup has to go on to the chain and must report failure, not an empty result.
    EXPECT_FALSE(cache->images("not-there", images)) << c.title;
  }
  // The name of the one icon matches before the chain is followed.
  const std::optional<IconCache> looping = IconCache::parse(oneIcon(20));
  std::vector<IconCache::Image> images;
  EXPECT_FALSE(looping->images("zzz", images)) << "its image list is past the end";
}

}  // namespace
