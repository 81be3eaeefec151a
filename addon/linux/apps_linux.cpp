// Picture apps on Linux: the desktop entries that GIO associates with
// image/png, their icons found through the icon themes by the freedesktop.org
// icon-theme rules and made into 32 by 32 PNG files by gdk-pixbuf,
// and names ordered by an ICU collator of the current locale.
//
// Everything here runs on the worker thread of one gathering and is made
// afresh for it: the icon themes are read again for every call, so an icon
// changed on disk shows in the next answer. GIO keeps its own index of the
// desktop entries and refreshes it when their folders change.
#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps_platform.h"

namespace {

constexpr const char* pngType = "image/png";
constexpr int iconSize = 32;
constexpr int iconScale = 1;
// Icons and theme descriptions larger than this are not read: no icon of a
// sane theme comes near it, and a stray huge file must not cost the call.
constexpr size_t fileLimit = 16 * 1024 * 1024;

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// ---------------------------------------------------------------------------
// Files and folders, read with close-on-exec descriptors.

std::optional<std::string> readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) <= fileLimit) {
    std::string bytes;
    char chunk[65536];
    bool complete = true;
    for (;;) {
      const ssize_t count = read(fd, chunk, sizeof chunk);
      if (count == 0) break;
      if (count < 0) {
        complete = false;
        break;
      }
      bytes.append(chunk, static_cast<size_t>(count));
      if (bytes.size() > fileLimit) {
        complete = false;
        break;
      }
    }
    if (complete) contents = std::move(bytes);
  }
  close(fd);
  return contents;
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());  // close-on-exec, as glibc opens it
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  return names;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    std::string_view part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A theme or icon name, or a folder of a theme, that stays inside the folder
// it is looked up in.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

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

// ---------------------------------------------------------------------------
// Icon themes.
//
// The lookup follows the freedesktop.org icon-theme rules at 32 pixels
// and scale 1: the user's theme and the themes it inherits from, then
// "hicolor", then the plain icon folders. Without GTK there is no live
// setting for the user's theme; it is read where GTK keeps it on disk, the
// key gtk-icon-theme-name of gtk-3.0/settings.ini in the user's and then the
// system's configuration folders. The icon caches some themes carry are not
// used: every folder a theme names is listed once per call instead.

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

class IconLookup {
 public:
  IconLookup() {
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

// ---------------------------------------------------------------------------
// Icons as 32 by 32 PNG files.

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

// ---------------------------------------------------------------------------
// Applications.

std::string identifierOf(GDesktopAppInfo* entry) {
  const char* id = g_app_info_get_id(G_APP_INFO(entry));
  if (id == nullptr) return {};
  std::string_view text = id;
  constexpr std::string_view suffix = ".desktop";
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  // A file name need not be UTF-8; such an ID is lower-cased byte by byte.
  const bool unicode = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  GText lower(unicode ? g_utf8_strdown(text.data(), static_cast<gssize>(text.size()))
                      : g_ascii_strdown(text.data(), static_cast<gssize>(text.size())));
  return lower ? std::string(lower.get()) : std::string();
}

// An editor draws or paints: its categories name Graphics and not Viewer.
bool isEditor(GDesktopAppInfo* entry) {
  const char* categories = g_desktop_app_info_get_categories(entry);
  if (categories == nullptr) return false;
  const std::vector<std::string> names = split(categories, ';');
  const auto has = [&](std::string_view category) {
    return std::find(names.begin(), names.end(), category) != names.end();
  };
  return has("Graphics") && !has("Viewer");
}

// The icon the entry names: an absolute file, or a name for the themes.
std::optional<std::string> iconFileOf(GDesktopAppInfo* entry, IconLookup& icons) {
  GText value(g_desktop_app_info_get_locale_string(entry, "Icon"));
  if (!value || value.get()[0] == '\0') return std::nullopt;
  std::string icon = value.get();
  if (icon.front() == '/') return isRegularFile(icon) ? std::optional<std::string>(icon) : std::nullopt;
  // Entries often name the icon with its extension; the themes want it without.
  for (std::string_view extension : {".png", ".svg", ".xpm"}) {
    if (icon.size() > extension.size() && icon.ends_with(extension)) {
      icon.resize(icon.size() - extension.size());
      break;
    }
  }
  if (!isPlainName(icon)) return std::nullopt;
  return icons.find(icon);
}

class GioPlatform final : public apps_platform::Platform {
 public:
  std::optional<std::string> defaultPath() override {
    GRef<GAppInfo> info(g_app_info_get_default_for_type(pngType, FALSE));
    if (!info || !G_IS_DESKTOP_APP_INFO(info.get())) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info.get()));
    if (file == nullptr) return std::nullopt;
    return std::string(file);
  }

  std::vector<std::string> editorIdentifiers() override {
    std::vector<std::string> identifiers;
    for (const auto& entry : listed()) {
      if (isEditor(entry.get())) identifiers.push_back(identifierOf(entry.get()));
    }
    return identifiers;
  }

  std::vector<std::string> openerPaths() override {
    std::vector<std::string> paths;
    for (const auto& entry : listed()) paths.emplace_back(g_desktop_app_info_get_filename(entry.get()));
    return paths;
  }

  std::optional<std::string> identifierAt(const std::string& path) override {
    GDesktopAppInfo* entry = entryAt(path);
    if (entry == nullptr) return std::nullopt;
    std::string identifier = identifierOf(entry);
    if (identifier.empty()) return std::nullopt;
    return identifier;
  }

  std::string displayNameAt(const std::string& path) override {
    GDesktopAppInfo* entry = entryAt(path);
    const char* name = entry != nullptr ? g_app_info_get_name(G_APP_INFO(entry)) : nullptr;
    return name != nullptr ? name : "";
  }

  std::vector<unsigned char> iconAt(const std::string& path) override {
    GDesktopAppInfo* entry = entryAt(path);
    if (entry == nullptr) return {};
    if (!icons_) icons_.emplace();
    const std::optional<std::string> file = iconFileOf(entry, *icons_);
    if (!file) return {};
    return iconPng(*file);
  }

 private:
  // The entries that open PNG pictures, in GIO's order, read once for the
  // gathering so that every question about them gets the same answer.
  const std::vector<GRef<GDesktopAppInfo>>& listed() {
    if (listed_) return entries_;
    listed_ = true;
    GList* all = g_app_info_get_all_for_type(pngType);
    for (GList* item = all; item != nullptr; item = item->next) {
      GRef<GAppInfo> info(static_cast<GAppInfo*>(item->data));
      if (!G_IS_DESKTOP_APP_INFO(info.get())) continue;
      GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(info.get());
      const char* file = g_desktop_app_info_get_filename(entry);
      if (file == nullptr || byPath_.contains(file)) continue;
      byPath_.emplace(file, entry);
      entries_.emplace_back(G_DESKTOP_APP_INFO(info.release()));
    }
    g_list_free(all);
    return entries_;
  }

  GDesktopAppInfo* entryAt(const std::string& path) {
    listed();
    const auto found = byPath_.find(path);
    return found != byPath_.end() ? found->second : nullptr;
  }

  bool listed_ = false;
  std::vector<GRef<GDesktopAppInfo>> entries_;
  std::unordered_map<std::string, GDesktopAppInfo*> byPath_;
  std::optional<IconLookup> icons_;
};

// ---------------------------------------------------------------------------
// Names in the order of the current locale.

// The locale that orders text, as POSIX chooses it (LC_ALL, then LC_COLLATE,
// then LANG), in ICU's spelling: "sv_SE.UTF-8@euro" is "sv_SE"; C and POSIX
// are the root order.
std::string collationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    std::string locale = value;
    const size_t cut = std::min(locale.find('.'), locale.find('@'));
    if (cut != std::string::npos) locale.resize(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return "root";
    return locale;
  }
  return "root";
}

struct CollatorClose {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

class IcuOrder final : public apps_platform::NameOrder {
 public:
  IcuOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(collationLocale().c_str(), &status));
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      collator_.reset(ucol_open("root", &status));
    }
    if (U_FAILURE(status) || !collator_) {
      collator_.reset();
      return;
    }
    // Secondary strength tells accents apart but not case.
    ucol_setStrength(collator_.get(), UCOL_SECONDARY);
    ucol_setAttribute(collator_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  }

  int compare(const std::string& a, const std::string& b) const override {
    if (collator_ && a.size() <= INT32_MAX && b.size() <= INT32_MAX) {
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult result =
          ucol_strcollUTF8(collator_.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size()), &status);
      if (U_SUCCESS(status)) return result;
    }
    return a.compare(b);
  }

 private:
  std::unique_ptr<UCollator, CollatorClose> collator_;
};

}  // namespace

namespace apps_platform {

std::unique_ptr<Platform> openPlatform() { return std::make_unique<GioPlatform>(); }

const std::string& applicationsFolder() {
  static const std::string* const folder = new std::string("/usr/share/applications/");
  return *folder;
}

std::unique_ptr<NameOrder> currentNameOrder() { return std::make_unique<IcuOrder>(); }

}  // namespace apps_platform
