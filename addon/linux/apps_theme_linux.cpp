// The lookup follows the freedesktop.org icon-theme rules at 32 pixels and
// scale 1: the user's theme and the themes it inherits from, then Adwaita,
// gnome and "hicolor", then the plain icon folders.
//
// Listing a theme's folders costs as much as the theme is large (tens of
// thousands of files in the big ones), so a folder is listed only when the
// names a call looks for would cost more to look at one by one. Where a
// theme folder carries an icon-theme.cache that is newer than the folder
// (GTK's own rule for trusting one), the cache names the files; elsewhere
// each candidate file is looked at directly, or found in the folder's
// listing, and only in folders that exist. Descriptions and caches are kept
// for the process, each with the identity of its file, and used again only
// when a look at the file this call finds it unchanged; so are the names a
// folder was found not to hold, while the folder is unchanged.
#include "apps_theme_linux.h"

#include <gio/gio.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <dirent.h>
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
#include "apps_side_by_side_linux.h"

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

  // How far the folder's sizes lie from the size wanted, in device pixels:
  // 0 when it serves that size as it is.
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

// Whether folder `a` serves the size better than folder `b`, as GTK 3 ranks
// them while it walks a theme's folders (each one that holds the icon against
// the best so far, which it replaces when this says so): an exact folder
// first, but a larger one scaled down before a smaller one scaled up, even
// before an exact one whose own size is smaller (a Scalable folder of a small
// nominal size); then the nearer; then the right scale; then a folder of
// pictures before a Scalable one; then the nearer nominal size. A full tie
// goes to the folder met later.
bool servesBetter(const ThemeFolder& a, const ThemeFolder& b, int wanted, int wantedScale) {
  const int differenceA = a.distance(wanted, wantedScale);
  const int differenceB = b.distance(wanted, wantedScale);
  if (differenceA == 0) {
    if (differenceB != 0) return true;
  } else {
    if (a.size >= wanted && b.size < wanted) return true;
    if (a.size < wanted && b.size >= wanted) return false;
    if (differenceA != differenceB) return differenceA < differenceB;
  }
  if ((a.scale == wantedScale) != (b.scale == wantedScale)) return a.scale == wantedScale;
  if ((a.type == SizeType::Scalable) != (b.type == SizeType::Scalable)) return b.type == SizeType::Scalable;
  const long long target = static_cast<long long>(wanted) * wantedScale;
  return std::llabs(target - static_cast<long long>(a.size) * a.scale) <=
         std::llabs(target - static_cast<long long>(b.size) * b.scale);
}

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

// The XSETTINGS a settings daemon publishes on the display: the owner of the
// screen's _XSETTINGS_S<n> selection holds them in its _XSETTINGS_SETTINGS
// property. The connection is made once for the process (and again when the
// display changes or the connection breaks); a call then costs two round
// trips. Only a display of this machine is asked, never one over the network,
// which could keep the call waiting.
class PublishedSettings {
 public:
  std::optional<std::string> iconTheme() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || !localDisplay(display)) return std::nullopt;
    const std::lock_guard<std::mutex> guard(lock_);
    if (connection_ != nullptr && (display_ != display || xcb_connection_has_error(connection_) != 0)) drop();
    if (connection_ == nullptr && !connect(display)) return std::nullopt;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    const xcb_window_t window = owner != nullptr ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(owner);
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    // A daemon's settings are a few kilobytes; a megabyte leaves room.
    constexpr uint32_t longLimit = 256 * 1024;
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, settings_, XCB_GET_PROPERTY_TYPE_ANY, 0, longLimit), nullptr);
    if (property == nullptr) return std::nullopt;
    std::optional<std::string> theme;
    if (property->format == 8) {
      const auto* bytes = static_cast<const unsigned char*>(xcb_get_property_value(property));
      theme = stringSetting({bytes, static_cast<size_t>(xcb_get_property_value_length(property))}, "Net/IconThemeName");
    }
    std::free(property);
    return theme;
  }

 private:
  static bool localDisplay(std::string_view display) {
    return display.starts_with(":") || display.starts_with("unix:");
  }

  bool connect(const char* display) {
    int screen = 0;
    connection_ = xcb_connect(display, &screen);
    if (xcb_connection_has_error(connection_) != 0) {
      drop();
      return false;
    }
    display_ = display;
    const std::string selectionName = "_XSETTINGS_S" + std::to_string(screen);
    selection_ = atom(selectionName.c_str());
    settings_ = atom("_XSETTINGS_SETTINGS");
    if (selection_ == XCB_ATOM_NONE || settings_ == XCB_ATOM_NONE) {
      drop();
      return false;
    }
    return true;
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  }

  void drop() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    display_.clear();
  }

  // The string setting `key` of the XSETTINGS format: byte order, serial,
  // count, then each setting's type, name and serial and its value, every
  // part padded to four bytes. Anything that does not fit is no setting.
  static std::optional<std::string> stringSetting(std::basic_string_view<unsigned char> data, std::string_view key) {
    if (data.size() < 12) return std::nullopt;
    const bool big = data[0] == 1;  // MSBFirst
    const auto u16 = [&](size_t at) {
      return static_cast<uint32_t>(big ? data[at] << 8 | data[at + 1] : data[at + 1] << 8 | data[at]);
    };
    const auto u32 = [&](size_t at) {
      return big ? static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                       static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3]
                 : static_cast<uint32_t>(data[at + 3]) << 24 | static_cast<uint32_t>(data[at + 2]) << 16 |
                       static_cast<uint32_t>(data[at + 1]) << 8 | data[at];
    };
    const auto padded = [](size_t length) { return (length + 3) & ~static_cast<size_t>(3); };
    const uint32_t count = u32(8);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
      if (data.size() - at < 4) return std::nullopt;
      const unsigned type = data[at];
      const size_t nameLength = u16(at + 2);
      at += 4;
      if (data.size() - at < padded(nameLength) + 4) return std::nullopt;
      const std::string_view name(reinterpret_cast<const char*>(data.data() + at), nameLength);
      at += padded(nameLength) + 4;  // the name, then the serial of its last change
      size_t valueLength = 0;
      switch (type) {
        case 0:  // an integer
          valueLength = 4;
          break;
        case 1: {  // a string
          if (data.size() - at < 4) return std::nullopt;
          const size_t length = u32(at);
          at += 4;
          if (data.size() - at < padded(length)) return std::nullopt;
          if (name == key) return std::string(reinterpret_cast<const char*>(data.data() + at), length);
          valueLength = padded(length);
          break;
        }
        case 2:  // a colour: four 16-bit parts
          valueLength = 8;
          break;
        default:
          return std::nullopt;
      }
      if (data.size() - at < valueLength) return std::nullopt;
      at += valueLength;
    }
    return std::nullopt;
  }

  std::mutex lock_;
  xcb_connection_t* connection_ = nullptr;
  std::string display_;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t settings_ = XCB_ATOM_NONE;
};

PublishedSettings& publishedSettings() {
  static PublishedSettings* const settings = new PublishedSettings();  // never destroyed: worker threads may outlive static teardown
  return *settings;
}

}  // namespace

// GTK 3's order: the settings daemon's XSETTINGS on the display (GTK on X11
// takes them over any file); GSettings, where the user set the key (GTK on
// Wayland reads it; on X11 it is what a daemon would publish), never its
// default, which is no one's choice; the user's settings.ini; the system
// folders' settings.ini, where of several XDG_CONFIG_DIRS the last counts,
// as GTK reads them in their order and each overrides the one before, and
// /etc/gtk-3.0 below them all; then GTK's own default, Adwaita. A source that
// names the theme ends the search, even with an empty name, which names no
// theme (GTK then searches only its fallbacks).
std::optional<std::string> userIconTheme() {
  if (std::optional<std::string> published = publishedSettings().iconTheme()) return *published;
  if (GSettings* settings = interfaceSettings()) {
    // GLib promises nothing of one settings object read from several threads
    // at once; gatherings may run side by side.
    static std::mutex reading;
    GVariant* value = nullptr;
    {
      const std::lock_guard<std::mutex> guard(reading);
      value = g_settings_get_user_value(settings, "icon-theme");
    }
    if (value != nullptr) {
      std::optional<std::string> name;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
      if (name) return *name;
    }
  }
  std::vector<std::string> configs{userFolder("XDG_CONFIG_HOME", ".config")};
  const std::vector<std::string> system = systemFolders("XDG_CONFIG_DIRS", "/etc/xdg");
  configs.insert(configs.end(), system.rbegin(), system.rend());
  configs.emplace_back("/etc");
  for (const std::string& folder : configs) {
    std::string contents;
    const Read read = readWhole(folder + "/gtk-3.0/settings.ini", settingsLimit, contents);
    if (read == Read::failed) return std::nullopt;
    if (read != Read::ok) continue;
    const KeyFile settings = keyFileOf(contents);
    if (!settings) continue;
    const std::optional<std::string> name = keyString(settings.get(), "Settings", "gtk-icon-theme-name");
    if (name) return *name;
  }
  return "Adwaita";
}

struct IconLookup::State {
  // The base folders in GTK 3's order: the user's data folder before
  // ~/.icons, and every data folder's pixmaps after all their icons.
  State() {
    addBase(userFolder("XDG_DATA_HOME", ".local/share") + "/icons");
    addBase(homeFolder() + "/.icons");
    const std::vector<std::string> data = systemFolders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    for (const std::string& folder : data) addBase(folder + "/icons");
    for (const std::string& folder : data) addBase(folder + "/pixmaps");
    userTheme = userIconTheme();
  }

  void addBase(std::string folder) {
    if (std::find(bases.begin(), bases.end(), folder) == bases.end()) bases.push_back(std::move(folder));
  }

  IconFound find(const std::string& name) {
    const auto known = found.find(name);
    if (known != found.end()) return known->second;
    if (namesLeft > 0) --namesLeft;
    IconFound result = search(name);
    found.emplace(name, result);
    return result;
  }

  // The themes in the order they are searched: the user's with the themes it
  // inherits from, depth first, then Adwaita, gnome and hicolor with theirs
  // (GTK 3 falls back to its own default theme before hicolor), each once.
  const std::vector<std::string>& chain() {
    if (chain_.empty()) {
      std::set<std::string> seen;
      addToChain(*userTheme, seen);
      for (const char* theme : {"Adwaita", "gnome", "hicolor"}) addToChain(theme, seen);
    }
    return chain_;
  }

  void addToChain(const std::string& themeName, std::set<std::string>& seen) {
    // Inheritance may loop; each theme is searched once.
    if (!seen.insert(themeName).second) return;
    chain_.push_back(themeName);
    const Theme& theme = themeNamed(themeName);
    if (!theme.description) return;
    for (const std::string& parent : theme.description->parents) addToChain(parent, seen);
  }

  // An entry's icon name stands for its symbolic form too, and a symbolic
  // name for its plain form, tried after it in each theme (as GIO's themed
  // icons name them).
  static std::vector<std::string> namesFor(const std::string& name) {
    constexpr std::string_view symbolic = "-symbolic";
    if (name.ends_with(symbolic) && name.size() > symbolic.size()) {
      return {name, name.substr(0, name.size() - symbolic.size())};
    }
    return {name, name + std::string(symbolic)};
  }

  IconFound search(const std::string& name) {
    // With the user's theme not known, any icon found could be a lesser one.
    if (!userTheme) return {std::nullopt, true};
    const std::vector<std::string> names = namesFor(name);
    for (const std::string& themeName : chain()) {
      const Theme& theme = themeNamed(themeName);
      if (theme.failed) return {std::nullopt, true};
      if (!theme.description) continue;
      for (const std::string& candidate : names) {
        IconFound result = lookup(candidate, theme);
        if (result.file || result.failed) return result;
      }
    }
    // Pictures lying loose in the base folders: a PNG from any of them before
    // an SVG, and either before an XPM; of one kind, the first base folder's.
    for (const std::string& candidate : names) {
      for (const char* extension : extensions) {
        for (const std::string& base : bases) {
          IconFound loose = iconCandidate(base + "/" + candidate + extension);
          if (loose.file || loose.failed) return loose;
        }
      }
    }
    return {};
  }

  // A theme folder without a cache as this gathering sees it: what it is,
  // and, once looking at its files one by one has cost about what reading
  // the whole folder would, the icons it holds.
  struct FolderNow {
    Found kind = Found::absent;
    FileIdentity identity;
    // About how many entries the folder holds, from its size: file systems
    // give a folder a few dozen bytes an entry (ext4 and xfs in whole
    // blocks, tmpfs and btrfs by its names), so this is near enough to
    // weigh looking at files against listing them.
    size_t entriesGuess = 0;
    size_t looks = 0;  // files looked at in it so far
    // An earlier gathering kept what the folder, as it is now, was found not
    // to hold: its names are then mostly answered without a look.
    bool missesKept = false;
    bool listed = false;
    bool unlistable = false;  // its listing failed: files are looked at one by one
    std::unordered_map<std::string, uint16_t> icons;  // name to the extensions it has there, once listed
  };

  FolderNow& folderNow(const std::string& path) {
    auto known = folders.find(path);
    if (known == folders.end()) {
      struct stat status {};
      FolderNow now;
      now.kind = look(path, &status);
      if (now.kind == Found::folder) {
        now.identity = FileIdentity::of(status);
        now.entriesGuess = static_cast<size_t>(std::max<off_t>(status.st_size, 0)) / 32;
        now.missesKept = missesKept(path, now.identity);
      }
      known = folders.emplace(path, std::move(now)).first;
    }
    return known->second;
  }

  // A look at a file that is not there costs about as much as reading twenty
  // entries of its folder (the first look at a name makes the kernel search
  // the folder and remember the name's absence). A folder is listed once
  // the looks made in it, with those still to come for the names the
  // gathering expects (three for each), would cost more than listing it:
  // the first gathering of a large theme without a cache, which asks every
  // folder about every application's icon, lists each folder once, as GTK
  // itself does, while a few names in a large folder are looked for one by
  // one.
  static constexpr size_t entriesPerLook = 20;
  static constexpr size_t looksPerName = 3;

  bool worthListing(const FolderNow& folder) const {
    return !folder.listed && !folder.unlistable && !folder.missesKept &&
           (folder.looks + looksPerName * (namesLeft + 1)) * entriesPerLook >= folder.entriesGuess;
  }

  static void list(const std::string& path, FolderNow& folder) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
      folder.unlistable = true;
      return;
    }
    const bool complete = posix_file::listEntries(directory, [&folder](const dirent& entry) {
      const std::string_view file = entry.d_name;
      for (size_t e = 0; e < 3; ++e) {
        const std::string_view extension = extensions[e];
        if (file.size() > extension.size() && file.ends_with(extension)) {
          folder.icons[std::string(file.substr(0, file.size() - extension.size()))] |= extensionFlags[e];
          break;
        }
      }
    });
    closedir(directory);
    if (complete) {
      folder.listed = true;
    } else {
      // What was read before the error is not the whole folder.
      folder.icons.clear();
      folder.unlistable = true;
    }
  }

  // Whether an earlier gathering kept what the folder, as it is now, was
  // found not to hold: its names are then mostly answered without a look.
  static bool missesKept(const std::string& folder, const FileIdentity& identity) {
    Store& kept = store();
    const std::lock_guard<std::mutex> guard(kept.lock);
    const auto misses = kept.misses.find(folder);
    return misses != kept.misses.end() && misses->second.identity.sameSettled(identity);
  }

  // Lists, side by side, every folder without a cache of the themes searched
  // that the names the gathering expects make worth listing.
  void listAhead() {
    if (!userTheme) return;  // nothing is searched
    std::vector<std::pair<std::string, FolderNow*>> worth;
    for (const std::string& themeName : chain()) {
      const Theme& theme = themeNamed(themeName);
      if (theme.failed) break;  // no search goes past it
      if (!theme.description) continue;
      for (const Place& at : theme.places) {
        if (at.cache) continue;
        for (const ThemeFolder& folder : theme.description->folders) {
          std::string path = at.folder + "/" + folder.subdir;
          FolderNow& now = folderNow(path);
          if (now.kind == Found::folder && worthListing(now)) worth.emplace_back(std::move(path), &now);
        }
      }
    }
    // Each folder is its own: the threads share nothing but the list.
    sideBySide(worth.size(), [&worth](size_t index) { list(worth[index].first, *worth[index].second); });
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
      FolderNow& now = folderNow(folderPath);
      if (now.kind == Found::failed) return {std::nullopt, true};
      if (now.kind != Found::folder || knownMiss(folderPath, now.identity, name)) continue;
      if (worthListing(now)) list(folderPath, now);
      if (now.listed) {
        // A link among the files is listed too, dangling or not: a name the
        // folder does not list has nothing there at all.
        const auto listed = now.icons.find(name);
        if (listed == now.icons.end()) {
          keepMiss(folderPath, now.identity, name);
          continue;
        }
        for (size_t e = 0; e < 3; ++e) {
          if ((listed->second & extensionFlags[e]) == 0) continue;
          IconFound result = iconCandidate(stem + extensions[e]);
          if (result.file || result.failed) return result;
        }
        continue;
      }
      now.looks += looksPerName;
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
    // The folders in their order, each holding the icon put against the best
    // so far; a folder that could not win is not looked in at all.
    size_t best = npos;
    IconFound found;
    for (size_t folder = 0; folder < themeFolders.size(); ++folder) {
      if (best != npos && !servesBetter(themeFolders[folder], themeFolders[best], iconSize, iconScale)) continue;
      IconFound result = inFolder(name, theme, folder, cached);
      if (result.failed) return result;
      if (result.file) {
        best = folder;
        found = std::move(result);
      }
    }
    return found;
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
  std::optional<std::string> userTheme;
  size_t namesLeft = 0;  // names the gathering is still expected to find, besides the one being found
  std::vector<std::string> chain_;
  std::map<std::string, Theme> themes;
  std::unordered_map<std::string, FolderNow> folders;
  std::unordered_map<std::string, IconFound> found;
};

IconLookup::IconLookup() : state_(std::make_unique<State>()) {}
IconLookup::~IconLookup() = default;

IconFound IconLookup::find(const std::string& name) { return state_->find(name); }

void IconLookup::prepare() {
  if (state_->userTheme) state_->chain();
}

void IconLookup::expect(size_t names) {
  state_->namesLeft = names;
  state_->listAhead();
}

}  // namespace apps_linux
