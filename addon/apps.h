// The picture apps themselves: which applications can edit PNG pictures, one
// per name the user knows, in the order the file manager would show them.
// Written against the platform interface only, so that a table can stand in
// for the platform.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps_platform.h"

struct PictureApp {
  std::string name;
  std::string path;
  std::vector<unsigned char> icon;  // a PNG file, 32 by 32; empty when there is none
  bool isDefault = false;           // the default application, which comes first
};

namespace apps_detail {

// Identifiers are compared without regard to case. The platform's own
// identifiers are ASCII in practice; other bytes are kept as they are.
inline std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A name that ends in the application extension, in any case, loses it. A name
// that is nothing but the extension, or whose last component is, keeps it:
// there is no stem to show.
inline std::string withoutAppExtension(std::string name) {
  constexpr std::string_view extension = ".app";
  if (name.size() <= extension.size()) return name;
  const std::string tail = lowerCased(name.substr(name.size() - extension.size()));
  if (tail != extension) return name;
  if (name[name.size() - extension.size() - 1] == '/') return name;
  name.resize(name.size() - extension.size());
  return name;
}

// 0 for the default application, 1 for one in the applications folder of all
// users, 2 for any other; the lower rank wins a name.
inline int rankOf(const std::string& path, const std::optional<std::string>& defaultPath) {
  if (defaultPath && path == *defaultPath) return 0;
  if (path.starts_with(apps_platform::applicationsFolder())) return 1;
  return 2;
}

}  // namespace apps_detail

// Runs on a worker thread: asks the platform, and nothing else.
inline std::vector<PictureApp> pictureApps(apps_platform::Platform& platform) {
  using namespace apps_detail;

  std::optional<std::string> defaultPath = platform.defaultPath();
  if (defaultPath && defaultPath->empty()) defaultPath.reset();

  std::set<std::string> editors;
  for (const std::string& identifier : platform.editorIdentifiers()) editors.insert(lowerCased(identifier));

  // One path per name, exactly as spelled: the same name twice is one
  // application installed in two places.
  std::map<std::string, std::string> pathsByName;
  for (const std::string& path : platform.openerPaths()) {
    const std::optional<std::string> identifier = platform.identifierAt(path);
    if (!identifier || identifier->empty() || !editors.contains(lowerCased(*identifier))) continue;
    std::string name = withoutAppExtension(platform.displayNameAt(path));
    if (name.empty()) continue;
    auto [stored, added] = pathsByName.try_emplace(std::move(name), path);
    if (!added && rankOf(path, defaultPath) < rankOf(stored->second, defaultPath)) stored->second = path;
  }

  std::vector<const std::pair<const std::string, std::string>*> order;
  order.reserve(pathsByName.size());
  for (const auto& entry : pathsByName) order.push_back(&entry);

  // The default goes first, the rest in the byte order of their names: the
  // export puts them in the order people read (orderedForPeople, on the
  // JavaScript thread, with the host's collator), a stable sort, so names it
  // ranks alike keep this order and the result never depends on the sort's
  // whims.
  const auto isDefault = [&](const auto* entry) { return defaultPath && entry->second == *defaultPath; };
  std::stable_partition(order.begin(), order.end(), isDefault);

  std::vector<std::string> paths;
  paths.reserve(order.size());
  for (const auto* entry : order) paths.push_back(entry->second);
  std::vector<std::vector<unsigned char>> icons = platform.iconsAt(paths);
  std::vector<PictureApp> apps;
  apps.reserve(order.size());
  for (size_t index = 0; index < order.size(); ++index) {
    // A platform that answered fewer icons than asked has none for the rest.
    std::vector<unsigned char> icon = index < icons.size() ? std::move(icons[index]) : std::vector<unsigned char>();
    apps.push_back(PictureApp{order[index]->first, order[index]->second, std::move(icon), isDefault(order[index])});
  }
  return apps;
}
