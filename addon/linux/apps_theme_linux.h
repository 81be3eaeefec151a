// Icons found by name in the icon themes at 32 pixels and scale 1, as GTK 3
// finds them: the freedesktop.org icon-theme rules with GTK's own choices.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps_files_linux.h"

namespace apps_linux {

constexpr int iconSize = 32;

// A theme or icon name, or a folder of a theme, that stays inside the folder
// it is looked up in.
bool isPlainName(std::string_view name);

// An icon's file as the lookup found it: a regular file when it was looked at.
struct IconFile {
  std::string path;
  FileIdentity identity;
};

// What a lookup gave: a file, nothing (no theme has the icon), or a failure
// to look, which must not be taken for either.
struct IconFound {
  std::optional<IconFile> file;
  bool failed = false;
};

// A file that may hold an icon: it counts only when it is a regular file.
inline IconFound iconCandidate(const std::string& path) {
  struct stat status {};
  switch (look(path, &status)) {
    case Found::regular:
      return {IconFile{path, FileIdentity::of(status)}, false};
    case Found::failed:
      return {std::nullopt, true};
    default:
      return {};
  }
}

// The themes as one gathering sees them: which theme the user chose, and
// what each theme's description and icon cache say. Descriptions and caches
// are kept for the life of the process and used again only while their files
// and folders are unchanged, so a newly installed icon shows in the next
// gathering.
class IconLookup {
 public:
  IconLookup();
  ~IconLookup();
  IconLookup(const IconLookup&) = delete;
  IconLookup& operator=(const IconLookup&) = delete;

  // The file of the icon `name` (no path, no extension) at 32 pixels.
  IconFound find(const std::string& name);

  // Tells the lookup that about `names` more names are to be found in this
  // gathering, so that it can choose between looking for each file and
  // listing a whole folder.
  void expect(size_t names);

  // Reads what every lookup needs first: the themes searched, their
  // descriptions and caches. find does it when it has not been done.
  void prepare();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The icon theme GTK 3 takes for this user: a settings daemon's
// Net/IconThemeName on the display, else GSettings' org.gnome.desktop.interface
// icon-theme where the user set it, else gtk-icon-theme-name of GTK 3's
// settings.ini (the user's, then the system's), else "Adwaita". It may name no
// theme at all. Not known (nullopt) when a settings.ini that could name it
// could not be read: the theme a later source names might not be the one.
std::optional<std::string> userIconTheme();

}  // namespace apps_linux
