// Finding folders again by volume UUID, inode number and birth second.
//
// The flow of one lookup call, from the JavaScript array to the settled
// promise, is written once here over a platform policy. A policy `P` supplies:
//
//   P::Folder, P::Volume, P::Context         records
//   P::read(env, element, folder)            one array element to a folder (JavaScript thread)
//   P::context()                             what the worker needs of the process (JavaScript thread)
//   P::mountedVolumes()                      the mounted volumes that have a UUID
//   P::find(volumes, folder)                 the folder's location, inTrash left at -1
//   P::gone(volume, folder)                  "gone" or "unknown", after the inode did not settle
//   P::trash(volumes, folder, path, context) where a present folder lies relative to a Trash
//
// `find` and `gone` below are the algorithm behind a policy's own `find` and
// `gone`, written against the primitives a system offers (`volumeUuidAt`,
// `pathOf`, `itemAt`), so that the same steps run on a real file system and
// on a scripted one in the unit tests.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "napi_helpers.h"
#include "volume_platform.h"

namespace folder_lookup {

namespace standing {
inline constexpr char present[] = "present";
inline constexpr char gone[] = "gone";
inline constexpr char unknown[] = "unknown";
}  // namespace standing

// The answer for one folder.
struct Location {
  const char* standing = standing::unknown;
  std::string path;  // what the last inode resolution gave; empty when there was none
  std::int32_t inTrash = -1;  // -1 undetermined, 0 not inside a Trash, 1 inside one
};

// One folder to look up: its volume's UUID text, inode number and birth second.
struct Folder {
  std::string volume;
  std::uint64_t ino = 0;
  std::int64_t born = 0;
};

// The system's answers, in the platform interface's own terms.
using volume_platform::Answer;
using volume_platform::Item;
using volume_platform::Relation;

inline std::int32_t inTrash(Relation relation) {
  switch (relation) {
    case Relation::contains: return 1;
    case Relation::same:
    case Relation::other: return 0;
    case Relation::failed: break;
  }
  return -1;
}

// Decimal text: 1 to 20 digits 0-9, leading zeros allowed, no sign, blank,
// prefix or separator, value at most 2^64 - 1.
inline bool decimalText(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// A JavaScript string read as decimal text. The copy into 24 bytes keeps at
// most 23, so any text longer than 20 characters is refused, never read in part.
inline bool decimal(napi_env env, napi_value value, std::uint64_t& out) {
  char buffer[24];
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer, sizeof buffer, &copied) != napi_ok) return false;
  return decimalText(std::string_view(buffer, copied), out);
}

// The only volume in `volumes` whose UUID is `uuid`; null when none or several.
template <class Volume>
const Volume* onlyVolume(const std::vector<Volume>& volumes, const std::string& uuid) {
  const Volume* match = nullptr;
  for (const Volume& volume : volumes) {
    if (volume.uuid != uuid) continue;
    if (match != nullptr) return nullptr;
    match = &volume;
  }
  return match;
}

// After the inode did not resolve, or resolved twice to the same stale path:
// "gone" only while the very mount that was searched is still there, alone
// with its UUID. A volume unmounted or mounted anew meanwhile leaves it open.
template <class System>
const char* gone(const typename System::Volume& searched, const Folder& folder) {
  const auto fresh = System::mountedVolumes();
  const auto* match = onlyVolume(fresh, folder.volume);
  if (match == nullptr) return standing::unknown;
  return match->fsid == searched.fsid ? standing::gone : standing::unknown;
}

template <class System>
Location find(const std::vector<typename System::Volume>& volumes, const Folder& folder) {
  Location location;
  const auto* volume = onlyVolume(volumes, folder.volume);
  if (volume == nullptr || !volume->resolvable) return location;

  // The inode number alone is not trusted: the path it resolves to must still
  // hold that inode when looked at, which a rename in between can undo. A
  // few attempts settle that; the same stale path twice means the system has
  // nothing better to give.
  std::string previous;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string path;
    switch (System::pathOf(*volume, folder.ino, path)) {
      case Answer::missing:
        location.standing = System::gone(*volume, folder);
        return location;
      case Answer::failed:
        return location;
      case Answer::found:
        break;
    }
    if (path.empty()) return location;  // no path is no answer, never a stale one
    location.path = std::move(path);

    Item item;
    const Answer at = System::itemAt(location.path, item);
    if (at == Answer::failed) return location;
    if (at == Answer::found && item.ino == folder.ino) {
      char uuid[33];
      if (System::volumeUuidAt(location.path.c_str(), uuid) != 0 || folder.volume != uuid) return location;
      const bool same = item.directory && item.born == folder.born;
      location.standing = same ? standing::present : standing::gone;
      return location;
    }
    if (location.path == previous) {
      location.standing = System::gone(*volume, folder);
      return location;
    }
    previous = location.path;
  }
  return location;
}

// The records of one call. Index i of `folders`, `valid` and the results
// belongs to element i of the argument, valid or not.
template <class Policy>
struct Standings : sg::AsyncHandles {
  using P = Policy;
  std::vector<typename Policy::Folder> folders;
  std::vector<bool> valid;
  std::vector<const char*> standings;
};

template <class Policy>
struct Locations : sg::AsyncHandles {
  using P = Policy;
  std::vector<typename Policy::Folder> folders;
  std::vector<bool> valid;
  std::vector<Location> locations;
  typename Policy::Context context;
};

template <class Kind>
inline constexpr bool isLocations = std::is_same_v<Kind, Locations<typename Kind::P>>;

// Worker thread: plain native data only.
template <class Kind>
void execute(Kind& record) {
  using P = typename Kind::P;
  const auto volumes = P::mountedVolumes();  // once for the whole call
  const size_t count = record.folders.size();
  if constexpr (isLocations<Kind>) {
    record.locations.assign(count, Location{});
  } else {
    record.standings.assign(count, standing::unknown);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!record.valid[i]) continue;
    Location location = P::find(volumes, record.folders[i]);
    if constexpr (isLocations<Kind>) {
      if (location.standing == standing::present) {
        location.inTrash = inTrash(P::trash(volumes, record.folders[i], location.path, record.context));
      }
      record.locations[i] = std::move(location);
    } else {
      record.standings[i] = location.standing;
    }
  }
}

inline void rejectWith(napi_env env, napi_deferred deferred, const char* message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text);
  napi_create_error(env, nullptr, text, &error);
  napi_reject_deferred(env, deferred, error);
}

// JavaScript thread: settles the promise. The work item is deleted and the
// record freed by the caller (sg::startWork) right after.
template <class Kind>
void complete(napi_env env, napi_status status, Kind& record) {
  if (status != napi_ok) {
    rejectWith(env, record.deferred, "The folders' lookup was canceled");
    return;
  }
  const size_t count = record.folders.size();
  napi_value results = nullptr;
  napi_create_array_with_length(env, count, &results);
  for (size_t i = 0; i < count; ++i) {
    napi_value element = nullptr;
    if constexpr (isLocations<Kind>) {
      const Location& location = record.locations[i];
      napi_create_object(env, &element);
      napi_set_named_property(env, element, "standing", sg::string(env, location.standing));
      if (location.standing == standing::present && !location.path.empty()) {
        napi_set_named_property(env, element, "path", sg::string(env, location.path));
        if (location.inTrash >= 0) {
          napi_set_named_property(env, element, "inTrash", sg::boolean(env, location.inTrash == 1));
        }
      }
    } else {
      element = sg::string(env, record.standings[i]);
    }
    napi_set_element(env, results, static_cast<uint32_t>(i), element);
  }
  napi_resolve_deferred(env, record.deferred, results);
}

template <class Kind>
void refused(napi_env env, Kind& record) {
  rejectWith(env, record.deferred, "The folders' lookup couldn't start");
}

// The exported function: every element is read here, on the JavaScript
// thread, so the worker never sees a JavaScript value. `refusal` is the
// function's own argument message.
template <class Kind>
napi_value lookUp(napi_env env, napi_callback_info info, const char* name, const char* refusal) {
  using P = typename Kind::P;
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
    return sg::refuse(env, refusal);
  }
  bool isArray = false;
  uint32_t length = 0;
  if (napi_is_array(env, argv[0], &isArray) != napi_ok || !isArray ||
      napi_get_array_length(env, argv[0], &length) != napi_ok) {
    return sg::refuse(env, refusal);
  }

  auto record = std::make_unique<Kind>();
  for (uint32_t i = 0; i < length; ++i) {
    typename P::Folder folder{};
    napi_value element = nullptr;
    const bool valid = napi_get_element(env, argv[0], i, &element) == napi_ok && P::read(env, element, folder);
    // An element whose getter throws is answered "unknown" like any other
    // unreadable one; its exception must not fail the calls that follow.
    sg::dropPendingException(env);
    record->valid.push_back(valid);
    record->folders.push_back(std::move(folder));
  }
  if constexpr (isLocations<Kind>) record->context = P::context();

  return sg::startWork<Kind, execute<Kind>, complete<Kind>, refused<Kind>>(env, std::move(record), name);
}

}  // namespace folder_lookup
