// The lookup follows the freedesktop.org icon-theme rules at 32 pixels
// and scale 1: the user's theme and the themes it inherits from, then
// "hicolor", then the plain icon folders. Without GTK there is no live
// setting for the user's theme; it is read where GTK keeps it on disk, the
// key gtk-icon-theme-name of gtk-3.0/settings.ini in the user's and then the
// system's configuration folders. The icon caches some themes carry are not
// used: every folder a theme names is listed once per call instead.
#include "apps_theme_linux.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"
#include "apps_picture_linux.h"

namespace apps_linux {

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

namespace {

constexpr int iconScale = 1;

bool isRelativeInside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const std::string& part : split(path, '/')) {
    if (part == "..") return false;
  }
  return true;
}

// The XDG base directory variables as freedesktop.org defines them:
// unset, empty or relative values fall back to the defaults.
// Trailing slashes go, so that one folder is never searched twice under two
// spellings.
std::string folderOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return folderOf(home);
  return folderOf(g_get_home_dir());
}

std::string userFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return folderOf(value);
  return homeFolder() + "/" + fallbackUnderHome;
}

std::vector<std::string> systemFolders(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::vector<std::string> folders;
  for (std::string& folder : split(value != nullptr && value[0] != '\0' ? value : fallback, ':')) {
    if (folder.front() == '/') folders.push_back(folderOf(std::move(folder)));
  }
  if (folders.empty()) {
    for (std::string& folder : split(fallback, ':')) folders.push_back(folderOf(std::move(folder)));
  }
  return folders;
}

KeyFile keyFileAt(const std::string& path) {
  const std::optional<std::string> contents = readFile(path);
  if (!contents) return nullptr;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents->data(), contents->size(), G_KEY_FILE_NONE, nullptr)) {
    return nullptr;
  }
  return file;
}

std::optional<std::string> keyString(GKeyFile* file, const char* group, const char* key) {
  GText value(g_key_file_get_string(file, group, key, nullptr));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

std::optional<int> keyInteger(GKeyFile* file, const char* group, const char* key) {
  GError* error = nullptr;
  const int value = g_key_file_get_integer(file, group, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

enum class SizeType { Fixed, Scaled, Threshold };

struct ThemeFolder {
  std::string subdir;
  int size = 0;
  int scale = 1;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;
  SizeType type = SizeType::Threshold;

  bool matches(int wanted, int wantedScale) const {
    if (scale != wantedScale) return false;
    switch (type) {
      case SizeType::Fixed:
        return size == wanted;
      case SizeType::Scaled:
        return minSize <= wanted && wanted <= maxSize;
      case SizeType::Threshold:
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
  }

  int distance(int wanted, int wantedScale) const {
    const int target = wanted * wantedScale;
    switch (type) {
      case SizeType::Fixed:
        return std::abs(size * scale - target);
      case SizeType::Scaled:
        if (target < minSize * scale) return minSize * scale - target;
        if (target > maxSize * scale) return target - maxSize * scale;
        return 0;
      case SizeType::Threshold:
        if (target < (size - threshold) * scale) return (size - threshold) * scale - target;
        if (target > (size + threshold) * scale) return target - (size + threshold) * scale;
        return 0;
    }
    return INT_MAX;
  }
};

// One icon file of a theme: which of its folders holds it, and where.
struct ThemeIcon {
  size_t folder;  // index into Theme::folders
  size_t base;    // index into the base folders
  int extension;  // 0 png, 1 svg, 2 xpm: the order the lookup prefers
  std::string path;
};

struct Theme {
  std::vector<std::string> parents;
  std::vector<ThemeFolder> folders;
  // Icon name (without its extension) to every file of that name, in the
  // order the lookup visits them: by folder, then base folder, then extension.
  std::unordered_map<std::string, std::vector<ThemeIcon>> icons;
};

int extensionRank(std::string_view extension) {
  if (extension == "png") return 0;
  if (extension == "svg") return 1;
  if (extension == "xpm") return 2;
  return -1;
}

}  // namespace

struct IconLookup::State {
  State() {
    const std::string home = homeFolder();
    addBase(home + "/.icons");
    addBase(userFolder("XDG_DATA_HOME", ".local/share") + "/icons");
    for (const std::string& folder : systemFolders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/")) {
      addBase(folder + "/icons");
    }
    addBase("/usr/share/pixmaps");
    userTheme_ = userThemeName();
  }

  // The file of the icon `name` (no path, no extension) at 32 pixels, or nothing.
  std::optional<std::string> find(const std::string& name) {
    std::set<std::string> visited;
    if (auto found = findInTheme(name, userTheme_, visited)) return found;
    if (auto found = findInTheme(name, "hicolor", visited)) return found;
    for (const std::string& base : bases_) {
      for (const char* extension : {".png", ".svg", ".xpm"}) {
        const std::string path = base + "/" + name + extension;
        if (isRegularFile(path)) return path;
      }
    }
    return std::nullopt;
  }

 private:
  void addBase(std::string folder) {
    if (std::find(bases_.begin(), bases_.end(), folder) == bases_.end()) bases_.push_back(std::move(folder));
  }

  static std::string userThemeName() {
    std::vector<std::string> configs{userFolder("XDG_CONFIG_HOME", ".config")};
    for (std::string& folder : systemFolders("XDG_CONFIG_DIRS", "/etc/xdg")) configs.push_back(std::move(folder));
    for (const std::string& folder : configs) {
      const KeyFile settings = keyFileAt(folder + "/gtk-3.0/settings.ini");
      if (!settings) continue;
      const std::optional<std::string> name = keyString(settings.get(), "Settings", "gtk-icon-theme-name");
      if (name && isPlainName(*name)) return *name;
    }
    return "hicolor";
  }

  std::optional<std::string> findInTheme(const std::string& name, const std::string& themeName,
                                         std::set<std::string>& visited) {
    // Inheritance may loop; each theme is searched once.
    if (!visited.insert(themeName).second) return std::nullopt;
    const Theme* theme = themeNamed(themeName);
    if (theme == nullptr) return std::nullopt;
    if (auto found = lookup(name, *theme)) return found;
    for (const std::string& parent : theme->parents) {
      if (auto found = findInTheme(name, parent, visited)) return found;
    }
    return std::nullopt;
  }

  static std::optional<std::string> lookup(const std::string& name, const Theme& theme) {
    const auto files = theme.icons.find(name);
    if (files == theme.icons.end()) return std::nullopt;
    for (const ThemeIcon& icon : files->second) {
      if (theme.folders[icon.folder].matches(iconSize, iconScale)) return icon.path;
    }
    const ThemeIcon* closest = nullptr;
    int closestDistance = INT_MAX;
    for (const ThemeIcon& icon : files->second) {
      const int distance = theme.folders[icon.folder].distance(iconSize, iconScale);
      if (distance < closestDistance) {
        closest = &icon;
        closestDistance = distance;
      }
    }
    if (closest == nullptr) return std::nullopt;
    return closest->path;
  }

  // The theme's description comes from the first base folder that has one;
  // its icons may be spread over all of them.
  const Theme* themeNamed(const std::string& name) {
    if (!isPlainName(name)) return nullptr;
    const auto known = themes_.find(name);
    if (known != themes_.end()) return known->second ? &*known->second : nullptr;
    std::optional<Theme>& slot = themes_[name];
    for (const std::string& base : bases_) {
      const KeyFile index = keyFileAt(base + "/" + name + "/index.theme");
      if (!index) continue;
      slot = readTheme(name, index.get());
      break;
    }
    return slot ? &*slot : nullptr;
  }

  Theme readTheme(const std::string& name, GKeyFile* index) const {
    Theme theme;
    constexpr const char* group = "Icon Theme";
    for (const std::string& parent : split(keyString(index, group, "Inherits").value_or(""), ',')) {
      if (isPlainName(parent)) theme.parents.push_back(parent);
    }
    std::vector<std::string> subdirs = split(keyString(index, group, "Directories").value_or(""), ',');
    for (std::string& subdir : split(keyString(index, group, "ScaledDirectories").value_or(""), ',')) {
      subdirs.push_back(std::move(subdir));
    }
    std::set<std::string> seen;
    for (const std::string& subdir : subdirs) {
      if (!isRelativeInside(subdir) || !seen.insert(subdir).second) continue;
      const char* folderGroup = subdir.c_str();
      const std::optional<int> size = keyInteger(index, folderGroup, "Size");
      if (!size || *size <= 0) continue;
      ThemeFolder folder;
      folder.subdir = subdir;
      folder.size = *size;
      folder.scale = std::max(1, keyInteger(index, folderGroup, "Scale").value_or(1));
      folder.minSize = keyInteger(index, folderGroup, "MinSize").value_or(*size);
      folder.maxSize = keyInteger(index, folderGroup, "MaxSize").value_or(*size);
      folder.threshold = keyInteger(index, folderGroup, "Threshold").value_or(2);
      const std::string type = keyString(index, folderGroup, "Type").value_or("Threshold");
      folder.type = type == "Fixed" ? SizeType::Fixed : type == "Scaled" ? SizeType::Scaled : SizeType::Threshold;
      theme.folders.push_back(std::move(folder));
    }
    for (size_t folder = 0; folder < theme.folders.size(); ++folder) {
      for (size_t base = 0; base < bases_.size(); ++base) {
        const std::string path = bases_[base] + "/" + name + "/" + theme.folders[folder].subdir;
        for (const std::string& file : namesIn(path)) {
          const size_t dot = file.rfind('.');
          if (dot == std::string::npos || dot == 0) continue;
          const int rank = extensionRank(std::string_view(file).substr(dot + 1));
          if (rank < 0) continue;
          theme.icons[file.substr(0, dot)].push_back(ThemeIcon{folder, base, rank, path + "/" + file});
        }
      }
    }
    for (auto& [iconName, files] : theme.icons) {
      std::stable_sort(files.begin(), files.end(), [](const ThemeIcon& a, const ThemeIcon& b) {
        return std::tie(a.folder, a.base, a.extension) < std::tie(b.folder, b.base, b.extension);
      });
    }
    return theme;
  }

  std::vector<std::string> bases_;
  std::string userTheme_;
  std::map<std::string, std::optional<Theme>> themes_;
};

IconLookup::IconLookup() : state_(std::make_unique<State>()) {}
IconLookup::~IconLookup() = default;

std::optional<std::string> IconLookup::find(const std::string& name) { return state_->find(name); }

}  // namespace apps_linux
