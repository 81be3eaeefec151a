// The PNG writer against gdk-pixbuf's reader (libpng, which checks every
// chunk's CRC and the zlib stream): what it writes reads back pixel for pixel,
// for both colour types, small pictures and ones larger than zlib's largest
// window, at the fastest and the strongest level; rows that do not fit the
// size are refused.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

using png_file::Colour;

// Rows of a picture whose every channel of every pixel differs from its
// neighbours', filter byte 0 (none) before each row.
std::string pattern(uint32_t width, uint32_t height, Colour colour) {
  const size_t channels = png_file::channelsOf(colour);
  std::string rows;
  uint32_t state = 2463534242u;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back('\0');
    for (uint32_t x = 0; x < width * channels; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Runs of one value now and then, so the compressor has matches to find.
      rows.push_back(static_cast<char>((x / 7) % 3 == 0 ? y : state));
    }
  }
  return rows;
}

// The pixels gdk-pixbuf reads from the file, as rows like the writer's.
std::string readBack(const std::string& png, uint32_t width, uint32_t height, Colour colour) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_NE(loader, nullptr);
  if (loader == nullptr) return {};
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  std::string rows;
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  EXPECT_NE(picture, nullptr) << "the file reads as a PNG picture";
  if (picture != nullptr) {
    EXPECT_EQ(gdk_pixbuf_get_width(picture), static_cast<int>(width));
    EXPECT_EQ(gdk_pixbuf_get_height(picture), static_cast<int>(height));
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(picture), colour == Colour::rgba);
    const size_t channels = png_file::channelsOf(colour);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(picture));
    const guint8* pixels = gdk_pixbuf_read_pixels(picture);
    if (gdk_pixbuf_get_n_channels(picture) == static_cast<int>(channels)) {
      for (uint32_t y = 0; y < height; ++y) {
        rows.push_back('\0');
        rows.append(reinterpret_cast<const char*>(pixels + y * stride), width * channels);
      }
    }
  }
  g_object_unref(loader);
  return rows;
}

struct Case {
  const char* what;
  uint32_t width;
  uint32_t height;
  Colour colour;
  int level;
};

TEST(PngFile, WhatItWritesReadsBackPixelForPixel) {
  const Case cases[] = {
      {"an icon, fastest", 32, 32, Colour::rgba, 1},
      {"an icon, strongest", 32, 32, Colour::rgba, 9},
      {"one pixel", 1, 1, Colour::rgba, 1},
      {"a screenshot that is not square", 40, 30, Colour::rgb, 6},
      {"larger than zlib's largest window", 300, 200, Colour::rgb, 6},
      {"larger, with alpha, stored", 130, 90, Colour::rgba, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rows = pattern(c.width, c.height, c.colour);
    std::string png;
    ASSERT_TRUE(png_file::encode(c.width, c.height, c.colour, rows, c.level, png));
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(readBack(png, c.width, c.height, c.colour), rows);
  }
}

TEST(PngFile, RowsThatDoNotFitTheSizeAreRefused) {
  const std::string icon = pattern(32, 32, Colour::rgba);
  std::string png = "left as it was";
  const struct {
    const char* what;
    uint32_t width;
    uint32_t height;
    Colour colour;
    std::string rows;
  } refused[] = {
      {"no width", 0, 32, Colour::rgba, icon},
      {"no height", 32, 0, Colour::rgba, icon},
      {"a byte short", 32, 32, Colour::rgba, icon.substr(0, icon.size() - 1)},
      {"a byte over", 32, 32, Colour::rgba, icon + '\0'},
      {"rows of RGBA taken for RGB", 32, 32, Colour::rgb, icon},
      {"one row fewer", 32, 33, Colour::rgba, icon},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(png_file::encode(c.width, c.height, c.colour, c.rows, 1, png));
  }
}

}  // namespace
