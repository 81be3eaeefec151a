// Pictures made into application icons: decoded by gdk-pixbuf, fitted into
// 32 by 32 pixels and encoded as PNG files.
#pragma once

#include <string>
#include <vector>

namespace apps_linux {

constexpr int iconSize = 32;

// A complete 32 by 32 RGBA PNG file of the picture at `path`, or empty when
// it could not be made.
std::vector<unsigned char> iconPng(const std::string& path);

}  // namespace apps_linux
