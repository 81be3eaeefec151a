#include "apps_picture_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"
#include "png_file.h"

namespace apps_linux {
namespace {

// Pictures up to this size are read; no icon of a sane theme comes near it.
constexpr size_t pictureLimit = 16 * 1024 * 1024;
// A raster picture is decoded whole before it is scaled, so one that declares
// more pixels than this is never decoded: 4096 by 4096 at four bytes a pixel
// is already 64 MiB.
constexpr unsigned long long sideLimit = 4096;

unsigned long long bigEndian32(std::string_view bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<unsigned long long>(p[0]) << 24 | static_cast<unsigned long long>(p[1]) << 16 |
         static_cast<unsigned long long>(p[2]) << 8 | p[3];
}

// The size an XPM picture declares in its first string: width, height,
// colours and characters per pixel.
std::optional<std::pair<unsigned long long, unsigned long long>> xpmSize(std::string_view bytes) {
  const size_t quote = bytes.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  unsigned long long values[2] = {0, 0};
  size_t at = quote + 1;
  for (unsigned long long& value : values) {
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return std::nullopt;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
      value = value * 10 + static_cast<unsigned long long>(bytes[at] - '0');
      if (value > sideLimit) return std::pair(value, value);  // already too large; no need to read on
    }
  }
  return std::pair(values[0], values[1]);
}

bool hasExtension(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  GText lower(g_ascii_strdown(path.c_str() + path.size() - extension.size(), -1));
  return std::string_view(lower.get()) == extension;
}

// The gdk-pixbuf loader for the picture, told from its bytes, and only for
// the formats icons come in (PNG, SVG, XPM): a PNG or XPM picture that declares
// more pixels than the limit gets none.
const char* loaderFor(const std::string& path, std::string_view bytes) {
  static constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0) {
    // The header chunk comes first: length, "IHDR", width, height.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return nullptr;
    if (bigEndian32(bytes, 16) > sideLimit || bigEndian32(bytes, 20) > sideLimit) return nullptr;
    return "png";
  }
  if (bytes.starts_with("/* XPM */")) {
    const auto size = xpmSize(bytes);
    if (!size || size->first > sideLimit || size->second > sideLimit) return nullptr;
    return "xpm";
  }
  // A vector picture is drawn at the icon's size, whatever size it declares.
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  const bool gzipped = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
                       static_cast<unsigned char>(bytes[1]) == 0x8b;
  if (text.starts_with("<") || (gzipped && (hasExtension(path, ".svgz") || hasExtension(path, ".svg")))) return "svg";
  return nullptr;
}

// Fits the picture into 32 by 32 while it is decoded, keeping its aspect, so a
// scalable picture is drawn at that size rather than shrunk from a large one.
void fitIntoIcon(GdkPixbufLoader* loader, int width, int height, gpointer) {
  if (width <= 0 || height <= 0) return;
  int fittedWidth = iconSize;
  int fittedHeight = iconSize;
  if (width > height) {
    fittedHeight = std::max(1, static_cast<int>((static_cast<long long>(height) * iconSize + width / 2) / width));
  } else if (height > width) {
    fittedWidth = std::max(1, static_cast<int>((static_cast<long long>(width) * iconSize + height / 2) / height));
  }
  gdk_pixbuf_loader_set_size(loader, fittedWidth, fittedHeight);
}

GRef<GdkPixbuf> decode(const std::string& path, const std::string& bytes) {
  const char* type = loaderFor(path, bytes);
  if (type == nullptr) return nullptr;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
  if (!loader) return nullptr;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fitIntoIcon), nullptr);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), nullptr);
  // Closing is needed in every case, also to release what a failed write kept.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return nullptr;
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (picture == nullptr) return nullptr;
  return GRef<GdkPixbuf>(GDK_PIXBUF(g_object_ref(picture)));
}

// What making an icon of a picture gave: its PNG (empty: no icon), and
// whether that answer follows from the picture alone, to be kept while the
// picture is unchanged. A picture refused for its header is; a failure in
// the decoder or the encoder is not, since the libraries report memory
// running out as they report a damaged picture (libpng's "Out of memory"
// comes as gdk-pixbuf's corrupt-image error): the next call tries again.
struct Outcome {
  std::vector<unsigned char> png;
  bool keepable = true;
};

Outcome encode(const std::string& path, const std::string& bytes) {
  if (loaderFor(path, bytes) == nullptr) return {};
  const Outcome failed{{}, false};
  GRef<GdkPixbuf> picture = decode(path, bytes);
  if (!picture) return failed;
  int width = gdk_pixbuf_get_width(picture.get());
  int height = gdk_pixbuf_get_height(picture.get());
  if (width > iconSize || height > iconSize) {
    // A loader that ignored the requested size.
    const double factor = static_cast<double>(iconSize) / std::max(width, height);
    width = std::clamp(static_cast<int>(width * factor + 0.5), 1, iconSize);
    height = std::clamp(static_cast<int>(height * factor + 0.5), 1, iconSize);
    picture.reset(gdk_pixbuf_scale_simple(picture.get(), width, height, GDK_INTERP_BILINEAR));
    if (!picture) return failed;
  }
  // The rows of the icon as the PNG file holds them, each a filter byte
  // (none) and then its pixels: a picture that is not square sits in the
  // middle of a clear square, and one without alpha is opaque.
  const int channels = gdk_pixbuf_get_n_channels(picture.get());
  const bool alpha = gdk_pixbuf_get_has_alpha(picture.get());
  if (gdk_pixbuf_get_colorspace(picture.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(picture.get()) != 8 || channels != (alpha ? 4 : 3)) {
    return {};  // no loader of the formats taken gives such a picture
  }
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(picture.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(picture.get());
  constexpr size_t rowBytes = 1 + 4 * iconSize;
  std::string rows(rowBytes * iconSize, '\0');
  const size_t left = static_cast<size_t>(iconSize - width) / 2;
  const size_t top = static_cast<size_t>(iconSize - height) / 2;
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const guint8* from = pixels + y * stride;
    char* to = rows.data() + (top + y) * rowBytes + 1 + 4 * left;
    for (int x = 0; x < width; ++x, from += channels, to += 4) {
      to[0] = static_cast<char>(from[0]);
      to[1] = static_cast<char>(from[1]);
      to[2] = static_cast<char>(from[2]);
      to[3] = static_cast<char>(alpha ? from[3] : 0xff);
    }
  }
  // The fastest compression: an icon of 32 by 32 pixels is a few kilobytes
  // however hard it is squeezed, and the stronger levels cost more than
  // decoding the picture did.
  std::string png;
  if (!png_file::encode(iconSize, iconSize, png_file::Colour::rgba, rows, 1, png)) return failed;  // zlib's memory
  return {std::vector<unsigned char>(png.begin(), png.end())};
}

// Icons made before, by the path of their picture, kept with the identity the
// picture had and used again only while a look at it finds it unchanged.
// What a gathering did not use is let go once the kept icons outgrow their
// bound, so the store holds about one desktop's icons.
struct Made {
  FileIdentity identity;
  std::shared_ptr<const std::vector<unsigned char>> png;
  uint64_t used = 0;
};

class MadeIcons {
 public:
  std::shared_ptr<const std::vector<unsigned char>> find(const IconFile& file, uint64_t gathering) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto known = made_.find(file.path);
    if (known == made_.end() || !known->second.identity.sameSettled(file.identity)) return nullptr;
    known->second.used = gathering;
    return known->second.png;
  }

  void keep(const std::string& path, const FileIdentity& identity,
            std::shared_ptr<const std::vector<unsigned char>> png, uint64_t gathering) {
    if (!identity.settled) return;  // could change again unseen: not worth keeping
    const std::lock_guard<std::mutex> guard(lock_);
    const auto old = made_.find(path);
    if (old != made_.end()) {
      bytes_ -= old->second.png->size();
      made_.erase(old);
    }
    if (made_.size() >= entryLimit || bytes_ + png->size() > byteLimit) {
      for (auto at = made_.begin(); at != made_.end();) {
        if (at->second.used + 1 < gathering) {
          bytes_ -= at->second.png->size();
          at = made_.erase(at);
        } else {
          ++at;
        }
      }
      if (made_.size() >= entryLimit || bytes_ + png->size() > byteLimit) return;
    }
    bytes_ += png->size();
    made_.emplace(path, Made{identity, std::move(png), gathering});
  }

 private:
  static constexpr size_t entryLimit = 4096;
  static constexpr size_t byteLimit = 16 * 1024 * 1024;
  std::mutex lock_;
  std::unordered_map<std::string, Made> made_;
  size_t bytes_ = 0;
};

MadeIcons& madeIcons() {
  static MadeIcons* const icons = new MadeIcons();  // never destroyed: worker threads may outlive static teardown
  return *icons;
}

}  // namespace

void warmPictureLoaders() {
  static std::atomic<bool> warmed{false};
  if (warmed.exchange(true)) return;
  std::string dot;
  if (png_file::encode(1, 1, png_file::Colour::rgba, std::string_view("\0\0\0\0\0", 5), 1, dot)) encode("warm.png", dot);
  encode("warm.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)");
}

uint64_t newGathering() {
  static std::atomic<uint64_t> gatherings{0};
  return ++gatherings;
}

std::optional<std::vector<unsigned char>> keptIconPng(const IconFile& file, uint64_t gathering) {
  if (auto known = madeIcons().find(file, gathering)) return *known;
  return std::nullopt;
}

std::vector<unsigned char> iconPng(const IconFile& file, uint64_t gathering) {
  MadeIcons& icons = madeIcons();
  if (auto known = icons.find(file, gathering)) return *known;
  std::string bytes;
  FileIdentity identity;
  if (readWhole(file.path, pictureLimit, bytes, &identity) != Read::ok) return {};
  Outcome made = encode(file.path, bytes);
  if (!made.keepable) return {};
  auto png = std::make_shared<const std::vector<unsigned char>>(std::move(made.png));
  // A picture refused for what it is gives no icon until the file changes.
  icons.keep(file.path, identity, png, gathering);
  return *png;
}

}  // namespace apps_linux
