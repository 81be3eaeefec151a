#include "apps_picture_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"

namespace apps_linux {
namespace {

// The image type gdk-pixbuf should decode, from the file's extension; null
// lets it tell the type from the bytes.
const char* imageTypeOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  GText lower(g_ascii_strdown(path.c_str() + dot + 1, -1));
  const std::string_view extension = lower.get();
  if (extension == "png") return "png";
  if (extension == "svg" || extension == "svgz") return "svg";
  if (extension == "xpm") return "xpm";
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

GRef<GdkPixbuf> decode(const std::string& path) {
  const std::optional<std::string> bytes = readFile(path);
  if (!bytes || bytes->empty()) return nullptr;
  const char* type = imageTypeOf(path);
  GRef<GdkPixbufLoader> loader(type != nullptr ? gdk_pixbuf_loader_new_with_type(type, nullptr)
                                               : gdk_pixbuf_loader_new());
  if (!loader) return nullptr;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fitIntoIcon), nullptr);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()),
                                               bytes->size(), nullptr);
  // Closing is needed in every case, also to release what a failed write kept.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return nullptr;
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (picture == nullptr) return nullptr;
  return GRef<GdkPixbuf>(GDK_PIXBUF(g_object_ref(picture)));
}

}  // namespace

std::vector<unsigned char> iconPng(const std::string& path) {
  GRef<GdkPixbuf> picture = decode(path);
  if (!picture) return {};
  int width = gdk_pixbuf_get_width(picture.get());
  int height = gdk_pixbuf_get_height(picture.get());
  if (width > iconSize || height > iconSize) {
    // A loader that ignored the requested size.
    const double factor = static_cast<double>(iconSize) / std::max(width, height);
    width = std::clamp(static_cast<int>(width * factor + 0.5), 1, iconSize);
    height = std::clamp(static_cast<int>(height * factor + 0.5), 1, iconSize);
    picture.reset(gdk_pixbuf_scale_simple(picture.get(), width, height, GDK_INTERP_BILINEAR));
    if (!picture) return {};
  }
  GRef<GdkPixbuf> withAlpha(gdk_pixbuf_add_alpha(picture.get(), FALSE, 0, 0, 0));
  if (!withAlpha) return {};
  GRef<GdkPixbuf> icon;
  if (width == iconSize && height == iconSize) {
    icon = std::move(withAlpha);
  } else {
    // A picture that is not square sits in the middle of a clear square.
    icon.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, iconSize, iconSize));
    if (!icon) return {};
    gdk_pixbuf_fill(icon.get(), 0);
    gdk_pixbuf_copy_area(withAlpha.get(), 0, 0, width, height, icon.get(), (iconSize - width) / 2,
                         (iconSize - height) / 2);
  }
  gchar* encoded = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(icon.get(), &encoded, &length, "png", nullptr, nullptr)) return {};
  const GText owned(encoded);
  return std::vector<unsigned char>(reinterpret_cast<unsigned char*>(encoded),
                                    reinterpret_cast<unsigned char*>(encoded) + length);
}

}  // namespace apps_linux
