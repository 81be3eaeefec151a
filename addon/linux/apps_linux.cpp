// Picture apps on Linux: the desktop entries that GIO associates with
// image/png, their icons found through the icon themes (apps_theme_linux)
// and made into 32 by 32 PNG files (apps_picture_linux); names are ordered
// in apps_names_linux.
//
// GIO keeps its own index of the desktop entries and refreshes it when their
// folders change; what it answers is kept here too, while nothing it was read
// from has changed.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <dirent.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps_files_linux.h"
#include "apps_glib_linux.h"
#include "apps_picture_linux.h"
#include "apps_platform.h"
#include "apps_side_by_side_linux.h"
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
IconFound iconFileOf(const std::string& value, IconLookup& icons) {
  if (value.empty()) return {};
  std::string icon = value;
  if (icon.front() == '/') return iconCandidate(icon);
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

// ---------------------------------------------------------------------------
// What GIO answers, kept for the process.
//
// GIO reads every desktop entry that opens PNG afresh on each listing, which
// is most of what a call costs. Its answer depends only on the applications
// folders (with their MIME caches and MIME-apps lists), the MIME-apps lists
// of the configuration folders, the entries' own files and a few environment
// variables; a call looks at all of these, and asks GIO again when any has
// changed. A change is trusted only once it is a few seconds old: GIO learns
// of changes through file monitors, and a listing taken before it has must
// not be kept.

// What a look at one path found, to compare with a later look.
struct Seen {
  Found kind = Found::absent;
  FileIdentity identity;

  static Seen at(const std::string& path) {
    struct stat status {};
    Seen seen;
    seen.kind = look(path, &status);
    if (seen.kind == Found::regular || seen.kind == Found::folder || seen.kind == Found::other) {
      seen.identity = FileIdentity::of(status);
    }
    return seen;
  }

  bool same(const Seen& other) const {
    if (kind != other.kind || kind == Found::failed) return false;
    if (kind == Found::absent) return true;
    const FileIdentity& a = identity;
    const FileIdentity& b = other.identity;
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }

  // Changed long enough ago for GIO to have seen the change.
  bool old(const timespec& now) const {
    constexpr time_t settleSeconds = 2;
    if (kind == Found::absent) return true;
    if (kind == Found::failed) return false;
    return identity.modified.tv_sec + settleSeconds < now.tv_sec && identity.changed.tv_sec + settleSeconds < now.tv_sec;
  }
};

// GIO reads the applications folders recursively, following every link to a
// folder, with no guard against loops: one link back to a folder above it
// costs one pass per level until paths grow too long (40 levels), but two
// such links make the passes double at every level, and the scan never ends
// in practice. The folders are walked here first, each real folder once
// however many links lead to it, noting what each looked like; with more than
// one loop GIO is not asked at all.
class FolderWalk {
 public:
  void walk(const std::string& folder) { visit(folder, 0); }
  int loops() const { return loops_; }
  const std::vector<std::pair<std::string, Seen>>& seen() const { return seen_; }

 private:
  using Key = std::pair<dev_t, ino_t>;
  static constexpr int depthLimit = 64;

  void visit(const std::string& folder, int depth) {
    Seen seen = Seen::at(folder);
    if (seen.kind != Found::folder) {
      if (depth == 0) seen_.emplace_back(folder, seen);  // a top folder may appear later
      return;
    }
    const Key key{seen.identity.device, seen.identity.inode};
    if (std::find(path_.begin(), path_.end(), key) != path_.end()) {
      ++loops_;
      return;
    }
    if (!visited_.insert(key).second || depth >= depthLimit || loops_ > 1) return;
    seen_.emplace_back(folder, seen);
    DIR* directory = opendir(folder.c_str());  // close-on-exec, as glibc opens it
    if (directory == nullptr) {
      seen_.back().second.kind = Found::failed;  // not known: never matches a later look
      return;
    }
    path_.push_back(key);
    // A read error is not the end of the folder: what follows it could be the
    // loop that GIO would never leave, so the folder is read again from its
    // start a few times. A folder never read to its end is not known: its
    // look never matches a later one, and GIO is asked again next time.
    constexpr int attempts = 3;
    std::vector<std::string> folders;
    for (int attempt = 1;; ++attempt) {
      folders.clear();
      const bool complete = posix_file::listEntries(directory, [&folders](const dirent& entry) {
        if (entry.d_type == DT_DIR || entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) folders.emplace_back(entry.d_name);
      });
      if (complete) break;
      if (attempt == attempts) {
        seen_.back().second.kind = Found::failed;
        break;
      }
      rewinddir(directory);
    }
    closedir(directory);
    for (const std::string& name : folders) visit(folder + "/" + name, depth + 1);
    path_.pop_back();
  }

  std::vector<Key> path_;
  std::set<Key> visited_;
  std::vector<std::pair<std::string, Seen>> seen_;
  int loops_ = 0;
};

struct Entry {
  std::string file;
  std::string identifier;  // lower-cased, without ".desktop"; empty when there is none
  std::string name;
  std::string icon;  // the localized Icon value, empty when there is none
  bool editor = false;
};

struct Listing {
  std::optional<std::string> defaultPath;
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> byPath;
  // What the listing was read from, and how it looked then.
  std::string environment;
  std::vector<std::pair<std::string, Seen>> folders;
  std::vector<std::pair<std::string, Seen>> files;
  bool keepable = false;
};

// The environment variables GIO's answer depends on: the desktop (for
// desktop-specific MIME-apps lists), the language of names, and PATH (an
// entry whose program is not found is not listed).
std::string environmentKey() {
  std::string key;
  for (const char* variable : {"XDG_CURRENT_DESKTOP", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "PATH"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr) {
      key += '=';
      key += value;
    } else {
      key += '-';
    }
    key += '\0';
  }
  return key;
}

std::vector<std::string> applicationsFolders() {
  std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
  for (const char* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
    folders.push_back(std::string(*data) + "/applications");
  }
  return folders;
}

// Files GIO reads beside the entries, which may change in place.
std::vector<std::string> listsGioReads(const std::vector<std::string>& applications) {
  std::vector<std::string> prefixes{""};
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
    for (const std::string& desktop : split(desktops, ':')) {
      GText lower(g_ascii_strdown(desktop.c_str(), -1));
      prefixes.push_back(std::string(lower.get()) + "-");
    }
  }
  std::vector<std::string> folders{g_get_user_config_dir()};
  for (const char* const* config = g_get_system_config_dirs(); *config != nullptr; ++config) folders.emplace_back(*config);
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    for (const std::string& prefix : prefixes) files.push_back(folder + "/" + prefix + "mimeapps.list");
  }
  for (const std::string& folder : applications) {
    for (const std::string& prefix : prefixes) files.push_back(folder + "/" + prefix + "mimeapps.list");
    files.push_back(folder + "/defaults.list");
    files.push_back(folder + "/mimeinfo.cache");
  }
  return files;
}

struct AppInfoListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Asks GIO for the entries that open PNG pictures, in its order.
std::shared_ptr<Listing> askGio() {
  auto listing = std::make_shared<Listing>();
  {
    GRef<GAppInfo> info(g_app_info_get_default_for_type(pngType, FALSE));
    if (info && G_IS_DESKTOP_APP_INFO(info.get())) {
      const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info.get()));
      if (file != nullptr) listing->defaultPath = file;
    }
  }
  // The list and every entry in it are let go on every way out, an entry
  // that cannot be looked at or memory running out included.
  const std::unique_ptr<GList, AppInfoListFree> all(g_app_info_get_all_for_type(pngType));
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    GAppInfo* info = static_cast<GAppInfo*>(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(info);
    const char* file = g_desktop_app_info_get_filename(entry);
    if (file == nullptr || listing->byPath.contains(file)) continue;
    const Seen seen = Seen::at(file);
    // An entry that could not be looked at might be over the limit, or gone:
    // what GIO read of it can be neither given nor left out, so the
    // applications are not listed this time (and nothing of this is kept).
    if (seen.kind == Found::failed) throw apps_platform::Unlisted();
    listing->files.emplace_back(file, seen);
    // GIO has read the entry already; one over the limit is still left out,
    // so that what it says never reaches the answer.
    if (seen.kind != Found::regular || seen.identity.size > entryLimit) continue;
    Entry record;
    record.file = file;
    record.identifier = identifierOf(entry);
    const char* name = g_app_info_get_name(G_APP_INFO(entry));
    record.name = name != nullptr ? name : "";
    GText icon(g_desktop_app_info_get_locale_string(entry, "Icon"));
    record.icon = icon ? icon.get() : "";
    record.editor = isEditor(entry);
    listing->byPath.emplace(record.file, listing->entries.size());
    listing->entries.push_back(std::move(record));
  }
  if (listing->defaultPath) listing->files.emplace_back(*listing->defaultPath, Seen::at(*listing->defaultPath));
  return listing;
}

struct KeptListing {
  std::mutex lock;
  std::shared_ptr<const Listing> listing;
};

KeptListing& keptListing() {
  static KeptListing* const kept = new KeptListing();  // never destroyed: worker threads may outlive static teardown
  return *kept;
}

bool unchanged(const std::vector<std::pair<std::string, Seen>>& before,
               const std::vector<std::pair<std::string, Seen>>& now) {
  if (before.size() != now.size()) return false;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].first != now[i].first || !before[i].second.same(now[i].second)) return false;
  }
  return true;
}

// The listing for this call: the one kept, when nothing it was read from has
// changed, or GIO's answer now.
std::shared_ptr<const Listing> currentListing() {
  const std::vector<std::string> applications = applicationsFolders();
  FolderWalk walk;
  for (const std::string& folder : applications) walk.walk(folder);
  if (walk.loops() > 1) throw apps_platform::Unlisted();
  std::string environment = environmentKey();
  std::vector<std::string> lists = listsGioReads(applications);

  KeptListing& kept = keptListing();
  std::shared_ptr<const Listing> known;
  {
    const std::lock_guard<std::mutex> guard(kept.lock);
    known = kept.listing;
  }
  if (known && known->environment == environment && unchanged(known->folders, walk.seen())) {
    bool same = true;
    for (const auto& [path, seen] : known->files) {
      if (!seen.same(Seen::at(path))) {
        same = false;
        break;
      }
    }
    if (same) return known;
  }

  // Looked at before GIO is asked, so that a change while it reads shows as
  // a change next time.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::vector<std::pair<std::string, Seen>> files;
  for (const std::string& path : lists) files.emplace_back(path, Seen::at(path));
  std::shared_ptr<Listing> listing = askGio();
  listing->environment = std::move(environment);
  listing->folders = walk.seen();
  for (auto& file : files) listing->files.push_back(std::move(file));
  listing->keepable = true;
  for (const auto& group : {&listing->folders, &listing->files}) {
    for (const auto& [path, seen] : *group) listing->keepable = listing->keepable && seen.old(now);
  }
  const std::lock_guard<std::mutex> guard(kept.lock);
  kept.listing = listing->keepable ? listing : nullptr;
  return listing;
}

class GioPlatform final : public apps_platform::Platform {
 public:
  // On the process's first gathering, what the icons need is made on a
  // thread of its own while GIO lists the applications: the gathering's
  // view of the themes (reading their descriptions and caches) and
  // gdk-pixbuf's loaders. Later gatherings find all of it kept. Where the
  // thread cannot be started, each is made when first needed.
  GioPlatform() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    // GIO makes its process-wide defaults lazily, each under its own lock:
    // the settings backend the themes' thread makes needs the file system
    // layer, whose making in the listing thread waits for the lock the
    // backend's making holds. Made here first, on one thread, neither waits.
    g_vfs_get_default();
    try {
      preparing_ = std::thread([this]() noexcept {
        try {
          icons_.emplace();
          icons_->prepare();
          warmPictureLoaders();
        } catch (...) {
          icons_.reset();  // made again on the gathering's thread, where a failure counts
        }
      });
    } catch (...) {
    }
  }

  ~GioPlatform() override { prepared(); }

  std::optional<std::string> defaultPath() override { return listing().defaultPath; }

  std::vector<std::string> editorIdentifiers() override {
    std::vector<std::string> identifiers;
    for (const Entry& entry : listing().entries) {
      if (entry.editor) identifiers.push_back(entry.identifier);
    }
    return identifiers;
  }

  std::vector<std::string> openerPaths() override {
    std::vector<std::string> paths;
    for (const Entry& entry : listing().entries) paths.push_back(entry.file);
    return paths;
  }

  std::optional<std::string> identifierAt(const std::string& path) override {
    const Entry* entry = entryAt(path);
    if (entry == nullptr || entry->identifier.empty()) return std::nullopt;
    return entry->identifier;
  }

  std::string displayNameAt(const std::string& path) override {
    const Entry* entry = entryAt(path);
    return entry != nullptr ? entry->name : "";
  }

  std::vector<unsigned char> iconAt(const std::string& path) override {
    const std::optional<IconFile> file = iconFileAt(path);
    if (!file) return {};
    return iconPng(*file, gathering_);
  }

  // The files are found one after the other, through the gathering's one
  // view of the themes (which lists the folders worth listing side by side
  // first); the pictures no earlier call made, most of what a first call
  // costs, are then made on a few threads at once, each picture once however
  // many applications share it.
  std::vector<std::vector<unsigned char>> iconsAt(const std::vector<std::string>& paths) override {
    prepared();
    if (!icons_) icons_.emplace();
    icons_->expect(paths.size());
    std::vector<std::optional<IconFile>> files;
    files.reserve(paths.size());
    for (const std::string& path : paths) files.push_back(iconFileAt(path));
    std::vector<std::vector<unsigned char>> icons(paths.size());
    std::vector<size_t> made;                     // the applications whose picture is made now
    std::vector<size_t> sameAs(paths.size(), 0);  // the application whose picture each one shares
    std::unordered_map<std::string, size_t> byFile;
    for (size_t index = 0; index < files.size(); ++index) {
      if (!files[index]) continue;
      const auto [known, added] = byFile.try_emplace(files[index]->path, index);
      sameAs[index] = known->second;
      if (!added) continue;
      if (std::optional<std::vector<unsigned char>> kept = keptIconPng(*files[index], gathering_)) {
        icons[index] = std::move(*kept);
      } else {
        made.push_back(index);
      }
    }
    sideBySide(made.size(), [&](size_t next) {
      const size_t index = made[next];
      icons[index] = iconPng(*files[index], gathering_);
    });
    for (size_t index = 0; index < files.size(); ++index) {
      if (files[index] && sameAs[index] != index) icons[index] = icons[sameAs[index]];
    }
    return icons;
  }

 private:
  // One listing for the whole gathering, so that every question about the
  // entries gets the same answer.
  const Listing& listing() {
    if (!listing_) listing_ = currentListing();
    return *listing_;
  }

  // The file of the application's icon; nothing when it has none, or when
  // the lookup failed, which gives no icon rather than a lesser one from
  // further down the themes.
  std::optional<IconFile> iconFileAt(const std::string& path) {
    const Entry* entry = entryAt(path);
    if (entry == nullptr) return std::nullopt;
    prepared();
    if (!icons_) icons_.emplace();
    return iconFileOf(entry->icon, *icons_).file;
  }

  const Entry* entryAt(const std::string& path) {
    const Listing& entries = listing();
    const auto found = entries.byPath.find(path);
    return found != entries.byPath.end() ? &entries.entries[found->second] : nullptr;
  }

  void prepared() {
    if (preparing_.joinable()) preparing_.join();
  }

  std::shared_ptr<const Listing> listing_;
  std::optional<IconLookup> icons_;
  std::thread preparing_;
  const uint64_t gathering_ = newGathering();
};

}  // namespace

namespace apps_platform {

std::unique_ptr<Platform> openPlatform() { return std::make_unique<GioPlatform>(); }

}  // namespace apps_platform
