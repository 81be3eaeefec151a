// Picture apps on Linux: the desktop entries that GIO associates with
// image/png, their icons found through the icon themes (apps_theme_linux)
// and made into 32 by 32 PNG files (apps_picture_linux); names are ordered
// in apps_names_linux.
//
// GIO keeps its own index of the desktop entries and refreshes it when their
// folders change.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"
#include "apps_picture_linux.h"
#include "apps_platform.h"
#include "apps_theme_linux.h"

namespace {

using namespace apps_linux;

constexpr const char* pngType = "image/png";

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

// A desktop entry is a few kilobytes, even with every translation; a larger
// file is not taken for one.
constexpr off_t entryLimit = 1024 * 1024;

// The icon the entry names: an absolute file, or a name for the themes.
IconFound iconFileOf(GDesktopAppInfo* entry, IconLookup& icons) {
  GText value(g_desktop_app_info_get_locale_string(entry, "Icon"));
  if (!value || value.get()[0] == '\0') return {};
  std::string icon = value.get();
  if (icon.front() == '/') {
    struct stat status {};
    switch (look(icon, &status)) {
      case Found::regular:
        return {IconFile{icon, FileIdentity::of(status)}, false};
      case Found::failed:
        return {std::nullopt, true};
      default:
        return {};
    }
  }
  // Entries often name the icon with its extension; the themes want it without.
  for (std::string_view extension : {".png", ".svg", ".xpm"}) {
    if (icon.size() > extension.size() && icon.ends_with(extension)) {
      icon.resize(icon.size() - extension.size());
      break;
    }
  }
  if (!isPlainName(icon)) return {};
  return icons.find(icon);
}

// GIO reads the applications folders recursively, following every link to a
// folder, with no guard against loops: one link back to a folder above it
// costs one pass per level until paths grow too long (40 levels), but two
// such links make the passes double at every level, and the scan never ends
// in practice. The folders are walked here first (each real folder once,
// however many links lead to it), and with more than one loop GIO is not
// asked at all.
class LoopCount {
 public:
  int loopsIn(const std::string& folder) {
    visit(folder, 0);
    return loops_;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  static constexpr int depthLimit = 64;

  void visit(const std::string& folder, int depth) {
    struct stat status {};
    if (look(folder, &status) != Found::folder) return;
    const Key key{status.st_dev, status.st_ino};
    if (std::find(path_.begin(), path_.end(), key) != path_.end()) {
      ++loops_;
      return;
    }
    if (!seen_.insert(key).second || depth >= depthLimit || loops_ > 1) return;
    DIR* directory = opendir(folder.c_str());  // close-on-exec, as glibc opens it
    if (directory == nullptr) return;
    path_.push_back(key);
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(directory)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) folders.emplace_back(name);
    }
    closedir(directory);
    for (const std::string& name : folders) visit(folder + "/" + name, depth + 1);
    path_.pop_back();
  }

  std::vector<Key> path_;
  std::set<Key> seen_;
  int loops_ = 0;
};

bool scanEnds() {
  std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
  for (const char* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
    folders.push_back(std::string(*data) + "/applications");
  }
  LoopCount count;
  int loops = 0;
  for (const std::string& folder : folders) loops = count.loopsIn(folder);
  return loops <= 1;
}

class GioPlatform final : public apps_platform::Platform {
 public:
  std::optional<std::string> defaultPath() override {
    if (!scanEnds()) throw apps_platform::Unlisted();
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
    // A lookup that failed gives no icon rather than a lesser one from
    // further down the themes.
    const IconFound found = iconFileOf(entry, *icons_);
    if (!found.file) return {};
    return iconPng(*found.file, gathering_);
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
      if (file == nullptr || byPath_.contains(file) || oversized(file)) continue;
      byPath_.emplace(file, entry);
      entries_.emplace_back(G_DESKTOP_APP_INFO(info.release()));
    }
    g_list_free(all);
    return entries_;
  }

  // GIO has read the entry already; one over the limit is still left out, so
  // that what it says never reaches the answer.
  static bool oversized(const char* file) {
    struct stat status {};
    return look(file, &status) != Found::regular || status.st_size > entryLimit;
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
  const uint64_t gathering_ = newGathering();
};

}  // namespace

namespace apps_platform {

std::unique_ptr<Platform> openPlatform() { return std::make_unique<GioPlatform>(); }

}  // namespace apps_platform
