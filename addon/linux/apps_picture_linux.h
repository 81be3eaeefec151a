// Pictures made into application icons: decoded by gdk-pixbuf, fitted into
// 32 by 32 pixels and encoded as PNG files.
#pragma once

#include <cstdint>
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

}  // namespace apps_linux
