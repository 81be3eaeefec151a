// Pictures made into application icons: decoded by gdk-pixbuf, fitted into
// 32 by 32 pixels and encoded as PNG files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps_theme_linux.h"

namespace apps_linux {

// A number for one gathering, so that icons it used are told apart from
// those no gathering has used for a while.
uint64_t newGathering();

// A complete 32 by 32 RGBA PNG file of the picture, or empty when it could
// not be made (or read: a picture that could not be read is not kept, and is
// read again next time).
std::vector<unsigned char> iconPng(const IconFile& file, uint64_t gathering);

// The icon an earlier call made of the picture, while the picture is as it
// was then; nothing otherwise.
std::optional<std::vector<unsigned char>> keptIconPng(const IconFile& file, uint64_t gathering);

// Makes a tiny icon of each kind of picture, so that gdk-pixbuf has read its
// list of loaders and loaded the ones icons need (the vector one brings its
// drawing libraries with it) before the first real icon is made. Only the
// first call in the process does anything.
void warmPictureLoaders();

}  // namespace apps_linux
