// Icons found by name in the icon themes, by the freedesktop.org icon-theme
// rules at 32 pixels and scale 1.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace apps_linux {

// A theme or icon name, or a folder of a theme, that stays inside the folder
// it is looked up in.
bool isPlainName(std::string_view name);

class IconLookup {
 public:
  IconLookup();
  ~IconLookup();
  IconLookup(const IconLookup&) = delete;
  IconLookup& operator=(const IconLookup&) = delete;

  // The file of the icon `name` (no path, no extension) at 32 pixels, or nothing.
  std::optional<std::string> find(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace apps_linux
