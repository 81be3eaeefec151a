// The lookup follows the freedesktop.org icon-theme rules at 32 pixels and
// scale 1: the user's theme and the themes it inherits from, then "hicolor",
// then the plain icon folders.
//
// Listing a theme's folders costs as much as the theme is large (tens of
// thousands of files in the big ones), so nothing is listed. Where a theme
// folder carries an icon-theme.cache that is newer than the folder (GTK's own
// rule for trusting one), the cache names the files; elsewhere each candidate
// file is looked at directly, and only in folders that exist. Descriptions
// and caches are kept for the process, each with the identity of its file,
// and used again only when a look at the file this call finds it unchanged.
#include "apps_theme_linux.h"

#include <gio/gio.h>
#include <glib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"
#include "apps_icon_cache_linux.h"

namespace apps_linux {

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

constexpr int iconScale = 1;
// Theme descriptions and settings are a few kilobytes; these limits leave
// room for the largest real ones and keep a stray file from costing the call.
constexpr size_t descriptionLimit = 4 * 1024 * 1024;
constexpr size_t settingsLimit = 1024 * 1024;
// The caches of the largest themes are a few megabytes.
constexpr size_t cacheLimit = 64 * 1024 * 1024;

bool isRelativeInside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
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

KeyFile keyFileOf(const std::string& contents) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents.data(), contents.size(), G_KEY_FILE_NONE, nullptr)) {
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
// A theme's description, index.theme.

enum class SizeType { Fixed, Scalable, Threshold };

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
      case SizeType::Scalable:
        return minSize <= wanted && wanted <= maxSize;
      case SizeType::Threshold:
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
  }

  int distance(int wanted, int wantedScale) const {
    const long long target = static_cast<long long>(wanted) * wantedScale;
    long long low = static_cast<long long>(size) * scale;
    long long high = low;
    if (type == SizeType::Scalable) {
      low = static_cast<long long>(minSize) * scale;
      high = static_cast<long long>(maxSize) * scale;
    } else if (type == SizeType::Threshold) {
      low = static_cast<long long>(size - threshold) * scale;
      high = static_cast<long long>(size + threshold) * scale;
    }
    if (target < low) return static_cast<int>(std::min<long long>(low - target, INT_MAX - 1));
    if (target > high) return static_cast<int>(std::min<long long>(target - high, INT_MAX - 1));
    return 0;
  }
};

struct Description {
  std::vector<std::string> parents;
  std::vector<ThemeFolder> folders;
  std::unordered_map<std::string, size_t> folderIndex;  // subdir to its place in `folders`
};

std::optional<Description> describe(const std::string& contents) {
  const KeyFile index = keyFileOf(contents);
  if (!index) return std::nullopt;
  constexpr const char* group = "Icon Theme";
  if (!g_key_file_has_group(index.get(), group)) return std::nullopt;
  Description theme;
  for (const std::string& parent : split(keyString(index.get(), group, "Inherits").value_or(""), ',')) {
    if (isPlainName(parent)) theme.parents.push_back(parent);
  }
  std::vector<std::string> subdirs = split(keyString(index.get(), group, "Directories").value_or(""), ',');
  for (std::string& subdir : split(keyString(index.get(), group, "ScaledDirectories").value_or(""), ',')) {
    subdirs.push_back(std::move(subdir));
  }
  for (const std::string& subdir : subdirs) {
    if (!isRelativeInside(subdir) || theme.folderIndex.contains(subdir)) continue;
    const char* folderGroup = subdir.c_str();
    const std::optional<int> size = keyInteger(index.get(), folderGroup, "Size");
    if (!size || *size <= 0) continue;
    ThemeFolder folder;
    folder.subdir = subdir;
    folder.size = *size;
    folder.scale = std::max(1, keyInteger(index.get(), folderGroup, "Scale").value_or(1));
    folder.minSize = keyInteger(index.get(), folderGroup, "MinSize").value_or(*size);
    folder.maxSize = keyInteger(index.get(), folderGroup, "MaxSize").value_or(*size);
    folder.threshold = keyInteger(index.get(), folderGroup, "Threshold").value_or(2);
    const std::string type = keyString(index.get(), folderGroup, "Type").value_or("Threshold");
    folder.type = type == "Fixed" ? SizeType::Fixed : type == "Scalable" ? SizeType::Scalable : SizeType::Threshold;
    theme.folderIndex.emplace(subdir, theme.folders.size());
    theme.folders.push_back(std::move(folder));
  }
  return theme;
}

// ---------------------------------------------------------------------------
// What the process keeps: each description and cache read, by the path of its
// file, with the identity that file had. Gatherings on several worker threads
// share it, one at a time.

template <class T>
struct Kept {
  FileIdentity identity;
  std::shared_ptr<const T> value;  // null: the file was there but said nothing usable
};

// The result of reading a kept file: its value (null when it is absent or
// says nothing usable), or a failure to read it.
template <class T>
struct Reading {
  std::shared_ptr<const T> value;
  bool failed = false;
};

template <class T, class Parse>
Reading<T> readKept(std::mutex& lock, std::unordered_map<std::string, Kept<T>>& kept, const std::string& path,
                    size_t limit, Parse parse) {
  struct stat status {};
  switch (look(path, &status)) {
    case Found::regular:
      break;
    case Found::failed:
      return {nullptr, true};
    default: {
      const std::lock_guard<std::mutex> guard(lock);
      kept.erase(path);
      return {};
    }
  }
  {
    const std::lock_guard<std::mutex> guard(lock);
    const auto known = kept.find(path);
    if (known != kept.end() && known->second.identity.sameSettled(FileIdentity::of(status))) {
      return {known->second.value};
    }
  }
  std::string contents;
  FileIdentity identity;
  switch (readWhole(path, limit, contents, &identity)) {
    case Read::ok:
      break;
    case Read::failed:
      return {nullptr, true};
    default:
      return {};
  }
  std::optional<T> parsed = parse(std::move(contents));
  std::shared_ptr<const T> value = parsed ? std::make_shared<const T>(std::move(*parsed)) : nullptr;
  const std::lock_guard<std::mutex> guard(lock);
  kept.insert_or_assign(path, Kept<T>{identity, value});
  return {value};
}

// The icon names a theme folder without a cache was found not to hold, kept
// while the folder is unchanged: a file added, removed or renamed there
// changes the folder's times. Names of dangling links are never kept, since
// their target may appear without the folder changing.
struct Misses {
  FileIdentity identity;
  std::unordered_set<std::string> names;
};

struct Store {
  std::mutex lock;
  std::unordered_map<std::string, Kept<Description>> descriptions;
  std::unordered_map<std::string, Kept<IconCache>> caches;
  std::unordered_map<std::string, Misses> misses;
  size_t missCount = 0;
  // About a hundred times what a desktop's applications ask of a large theme.
  static constexpr size_t missLimit = 1 << 20;
};

Store& store() {
  static Store* const kept = new Store();  // never destroyed: worker threads may outlive static teardown
  return *kept;
}

// ---------------------------------------------------------------------------
// One theme as a gathering sees it.

struct Place {
  std::string folder;                      // the theme's folder under one base folder
  std::shared_ptr<const IconCache> cache;  // null: look at the files themselves
  std::vector<size_t> cacheFolders;        // cache folder index to description folder index, or npos
};

struct Theme {
  std::shared_ptr<const Description> description;  // null: no such theme
  std::vector<Place> places;
  bool failed = false;
};

constexpr size_t npos = static_cast<size_t>(-1);

const char* const extensions[] = {".png", ".svg", ".xpm"};
constexpr uint16_t extensionFlags[] = {IconCache::png, IconCache::svg, IconCache::xpm};

// The desktop's interface settings, made once for the process: GSettings
// follows changes to them by itself, and making them anew for every call
// would subscribe to change notices every time.
GSettings* interfaceSettings() {
  static GSettings* const settings = []() -> GSettings* {
    // Asking for a schema that is not installed aborts the process, so the
    // schema is looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* made = g_settings_schema_has_key(schema, "icon-theme") ? g_settings_new_full(schema, nullptr, nullptr)
                                                                       : nullptr;
    g_settings_schema_unref(schema);
    return made;
  }();
  return settings;
}

}  // namespace

std::string userIconTheme() {
  if (GSettings* settings = interfaceSettings()) {
    // GLib promises nothing of one settings object read from several threads
    // at once; gatherings may run side by side.
    static std::mutex reading;
    GText name;
    {
      const std::lock_guard<std::mutex> guard(reading);
      name.reset(g_settings_get_string(settings, "icon-theme"));
    }
    if (name && isPlainName(name.get())) return name.get();
  }
  std::vector<std::string> configs{userFolder("XDG_CONFIG_HOME", ".config")};
  for (std::string& folder : systemFolders("XDG_CONFIG_DIRS", "/etc/xdg")) configs.push_back(std::move(folder));
  for (const std::string& folder : configs) {
    std::string contents;
    if (readWhole(folder + "/gtk-3.0/settings.ini", settingsLimit, contents) != Read::ok) continue;
    const KeyFile settings = keyFileOf(contents);
    if (!settings) continue;
    const std::optional<std::string> name = keyString(settings.get(), "Settings", "gtk-icon-theme-name");
    if (name && isPlainName(*name)) return *name;
  }
  return "hicolor";
}

struct IconLookup::State {
  State() {
    addBase(homeFolder() + "/.icons");
    addBase(userFolder("XDG_DATA_HOME", ".local/share") + "/icons");
    for (const std::string& folder : systemFolders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/")) {
      addBase(folder + "/icons");
    }
    addBase("/usr/share/pixmaps");
    userTheme = userIconTheme();
  }

  void addBase(std::string folder) {
    if (std::find(bases.begin(), bases.end(), folder) == bases.end()) bases.push_back(std::move(folder));
  }

  IconFound find(const std::string& name) {
    const auto known = found.find(name);
    if (known != found.end()) return known->second;
    IconFound result = search(name);
    found.emplace(name, result);
    return result;
  }

  IconFound search(const std::string& name) {
    std::set<std::string> visited;
    IconFound result = findInTheme(name, userTheme, visited);
    if (result.file || result.failed) return result;
    result = findInTheme(name, "hicolor", visited);
    if (result.file || result.failed) return result;
    for (const std::string& base : bases) {
      for (const char* extension : extensions) {
        IconFound loose = iconCandidate(base + "/" + name + extension);
        if (loose.file || loose.failed) return loose;
      }
    }
    return {};
  }

  IconFound findInTheme(const std::string& name, const std::string& themeName, std::set<std::string>& visited) {
    // Inheritance may loop; each theme is searched once.
    if (!visited.insert(themeName).second) return {};
    const Theme& theme = themeNamed(themeName);
    if (theme.failed) return {std::nullopt, true};
    if (!theme.description) return {};
    IconFound result = lookup(name, theme);
    if (result.file || result.failed) return result;
    for (const std::string& parent : theme.description->parents) {
      result = findInTheme(name, parent, visited);
      if (result.file || result.failed) return result;
    }
    return {};
  }

  struct FolderNow {
    Found kind = Found::absent;
    FileIdentity identity;
  };

  const FolderNow& folderNow(const std::string& path) {
    auto known = folders.find(path);
    if (known == folders.end()) {
      struct stat status {};
      FolderNow now;
      now.kind = look(path, &status);
      if (now.kind == Found::folder) now.identity = FileIdentity::of(status);
      known = folders.emplace(path, now).first;
    }
    return known->second;
  }

  static bool knownMiss(const std::string& folder, const FileIdentity& identity, const std::string& name) {
    Store& kept = store();
    const std::lock_guard<std::mutex> guard(kept.lock);
    const auto misses = kept.misses.find(folder);
    return misses != kept.misses.end() && misses->second.identity.sameSettled(identity) &&
           misses->second.names.contains(name);
  }

  static void keepMiss(const std::string& folder, const FileIdentity& identity, const std::string& name) {
    if (!identity.settled) return;
    Store& kept = store();
    const std::lock_guard<std::mutex> guard(kept.lock);
    Misses& misses = kept.misses[folder];
    if (!misses.identity.sameSettled(identity)) {
      kept.missCount -= misses.names.size();
      misses.names.clear();
      misses.identity = identity;
    }
    if (kept.missCount >= Store::missLimit) {
      kept.misses.clear();
      kept.missCount = 0;
      return;
    }
    if (misses.names.insert(name).second) ++kept.missCount;
  }

  static bool nothingAt(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
  }

  // The icon in one folder of the theme, looked for under every base folder.
  IconFound inFolder(const std::string& name, const Theme& theme, size_t folder,
                     const std::vector<std::vector<uint16_t>>& cached) {
    const std::string& subdir = theme.description->folders[folder].subdir;
    for (size_t place = 0; place < theme.places.size(); ++place) {
      const Place& at = theme.places[place];
      const std::string stem = at.folder + "/" + subdir + "/" + name;
      // A place whose cache could not answer for the name (empty list) is
      // looked at file by file.
      if (at.cache && !cached[place].empty()) {
        const uint16_t present = cached[place][folder];
        for (size_t e = 0; e < 3; ++e) {
          if ((present & extensionFlags[e]) == 0) continue;
          IconFound result = iconCandidate(stem + extensions[e]);
          if (result.file || result.failed) return result;
        }
        continue;
      }
      const std::string folderPath = at.folder + "/" + subdir;
      const FolderNow& now = folderNow(folderPath);
      if (now.kind == Found::failed) return {std::nullopt, true};
      if (now.kind != Found::folder || knownMiss(folderPath, now.identity, name)) continue;
      for (const char* extension : extensions) {
        IconFound result = iconCandidate(stem + extension);
        if (result.file || result.failed) return result;
      }
      if (nothingAt(stem + ".png") && nothingAt(stem + ".svg") && nothingAt(stem + ".xpm")) {
        keepMiss(folderPath, now.identity, name);
      }
    }
    return {};
  }

  IconFound lookup(const std::string& name, const Theme& theme) {
    const std::vector<ThemeFolder>& themeFolders = theme.description->folders;
    // What each place's cache says of the name, by description folder.
    std::vector<std::vector<uint16_t>> cached(theme.places.size());
    std::vector<IconCache::Image> images;
    for (size_t place = 0; place < theme.places.size(); ++place) {
      const Place& at = theme.places[place];
      if (!at.cache) continue;
      // A cache damaged on the way to the name is not trusted for it.
      if (!at.cache->images(name, images)) continue;
      cached[place].assign(themeFolders.size(), 0);
      for (const IconCache::Image& image : images) {
        const size_t folder = at.cacheFolders[image.folder];
        if (folder != npos) cached[place][folder] |= image.extensions;
      }
    }
    std::vector<bool> tried(themeFolders.size(), false);
    for (size_t folder = 0; folder < themeFolders.size(); ++folder) {
      if (!themeFolders[folder].matches(iconSize, iconScale)) continue;
      tried[folder] = true;
      IconFound result = inFolder(name, theme, folder, cached);
      if (result.file || result.failed) return result;
    }
    IconFound closest;
    int closestDistance = INT_MAX;
    for (size_t folder = 0; folder < themeFolders.size(); ++folder) {
      if (tried[folder]) continue;
      const int distance = themeFolders[folder].distance(iconSize, iconScale);
      if (distance >= closestDistance) continue;
      IconFound result = inFolder(name, theme, folder, cached);
      if (result.failed) return result;
      if (result.file) {
        closest = std::move(result);
        closestDistance = distance;
      }
    }
    return closest;
  }

  // The theme's description comes from the first base folder that has one;
  // its icons may be spread over all of them.
  const Theme& themeNamed(const std::string& name) {
    const auto known = themes.find(name);
    if (known != themes.end()) return known->second;
    Theme& theme = themes[name];
    if (!isPlainName(name)) return theme;
    Store& kept = store();
    std::vector<std::pair<std::string, struct stat>> folders;
    for (const std::string& base : bases) {
      const std::string folder = base + "/" + name;
      struct stat status {};
      const Found what = look(folder, &status);
      if (what == Found::failed) {
        theme.failed = true;
        return theme;
      }
      if (what == Found::folder) folders.emplace_back(folder, status);
    }
    for (const auto& [folder, status] : folders) {
      if (theme.description) break;
      const Reading<Description> description =
          readKept(kept.lock, kept.descriptions, folder + "/index.theme", descriptionLimit, describe);
      if (description.failed) {
        theme.failed = true;
        return theme;
      }
      theme.description = description.value;
    }
    if (!theme.description) return theme;
    for (const auto& [folder, status] : folders) {
      Place place{folder, nullptr, {}};
      const std::string cachePath = folder + "/icon-theme.cache";
      struct stat cacheStatus {};
      const Found what = look(cachePath, &cacheStatus);
      if (what == Found::failed) {
        theme.failed = true;
        return theme;
      }
      // A cache older than its folder misses what changed since.
      if (what == Found::regular && !FileIdentity::before(cacheStatus.st_mtim, status.st_mtim)) {
        const Reading<IconCache> cache = readKept(kept.lock, kept.caches, cachePath, cacheLimit,
                                                  [](std::string bytes) { return IconCache::parse(std::move(bytes)); });
        if (cache.failed) {
          theme.failed = true;
          return theme;
        }
        place.cache = cache.value;
      }
      if (place.cache) {
        for (const std::string& subdir : place.cache->folders()) {
          const auto index = theme.description->folderIndex.find(subdir);
          place.cacheFolders.push_back(index != theme.description->folderIndex.end() ? index->second : npos);
        }
      }
      theme.places.push_back(std::move(place));
    }
    return theme;
  }

  std::vector<std::string> bases;
  std::string userTheme;
  std::map<std::string, Theme> themes;
  std::unordered_map<std::string, FolderNow> folders;
  std::unordered_map<std::string, IconFound> found;
};

IconLookup::IconLookup() : state_(std::make_unique<State>()) {}
IconLookup::~IconLookup() = default;

IconFound IconLookup::find(const std::string& name) { return state_->find(name); }

}  // namespace apps_linux
