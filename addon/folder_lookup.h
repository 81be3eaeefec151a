// Finding folders again by volume UUID, inode number and birth second: the
// steps of the search, written once against the primitives a system offers,
// so that the same steps run on real file systems and on a scripted one in
// the unit tests. Plain native data only: nothing here knows JavaScript.
//
// A system `S` is an object that lives for one call and supplies:
//
//   S::Volume                                  uuid, fsid, resolvable, device
//   volumesFor(uuid)                           every volume that could have that UUID;
//                                              an empty uuid stands for one that could not be examined
//   inodePath(volume, ino, path)               Answer, the path of an inode on that volume
//   itemAt(path, item)                         Answer, the item at a path, links not followed
//   deviceAnswers(volume)                      whether "no such object" there can be trusted
//   relisted()                                 a new S over a fresh mount list
//   trash(volume, path)                        Relation of a present folder to a Trash
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "volume_platform.h"

namespace folder_lookup {

using volume_platform::Answer;
using volume_platform::Item;
using volume_platform::Relation;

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

// Volume UUID text as a folder names it: exactly 32 characters 0-9 or a-f.
inline bool uuidTextValid(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The only volume that has `uuid`; null when none does, when several do, or
// when some volume could not be examined and so might.
template <class Volume>
const Volume* onlyVolume(const std::vector<Volume>& volumes, const std::string& uuid) {
  const Volume* match = nullptr;
  for (const Volume& volume : volumes) {
    if (volume.uuid.empty()) return nullptr;
    if (volume.uuid != uuid) continue;
    if (match != nullptr) return nullptr;
    match = &volume;
  }
  return match;
}

// After the inode did not resolve, or resolved twice to the same stale path:
// "gone" only while the very mount that was searched is still there, alone
// with its UUID, and its device still holds the file system. A volume
// unmounted or mounted anew meanwhile, or a device that fails, leaves it open.
template <class System>
const char* gone(System& system, const typename System::Volume& searched, const Folder& folder) {
  auto fresh = system.relisted();
  const auto* match = onlyVolume(fresh.volumesFor(folder.volume), folder.volume);
  if (match == nullptr || match->fsid != searched.fsid) return standing::unknown;
  return system.deviceAnswers(searched) ? standing::gone : standing::unknown;
}

// The location of one folder, and the volume it was searched on (null when
// none was).
template <class System>
Location find(System& system, const Folder& folder, const typename System::Volume** searched = nullptr) {
  Location location;
  const auto* volume = onlyVolume(system.volumesFor(folder.volume), folder.volume);
  if (volume == nullptr || !volume->resolvable) return location;
  if (searched != nullptr) *searched = volume;

  // The inode number alone is not trusted: the path it resolves to must still
  // hold that inode when looked at, which a rename in between can undo. A
  // few attempts settle that; the same stale path twice means the system has
  // nothing better to give.
  std::string previous;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string path;
    switch (system.inodePath(*volume, folder.ino, path)) {
      case Answer::missing:
        location.standing = gone(system, *volume, folder);
        return location;
      case Answer::failed:
        return location;
      case Answer::found:
        break;
    }
    if (path.empty()) return location;  // no path is no answer, never a stale one
    location.path = std::move(path);

    Item item;
    const Answer at = system.itemAt(location.path, item);
    if (at == Answer::failed) return location;
    if (at == Answer::found && item.ino == folder.ino) {
      // The item must lie on the volume searched (not on a mount over part
      // of it, nor in another subvolume that shares its inode numbers).
      if (item.device != volume->device) return location;
      const bool same = item.directory && item.born == folder.born;
      location.standing = same ? standing::present : standing::gone;
      return location;
    }
    if (location.path == previous) {
      location.standing = gone(system, *volume, folder);
      return location;
    }
    previous = location.path;
  }
  return location;
}

// The worker's step for one call: one answer per folder, in its place; an
// invalid folder answers "unknown" untouched. One system, so one mount list,
// serves the whole call.
template <class System>
std::vector<const char*> standings(System& system, const std::vector<Folder>& folders, const std::vector<bool>& valid) {
  std::vector<const char*> answers(folders.size(), standing::unknown);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (valid[i]) answers[i] = find(system, folders[i]).standing;
  }
  return answers;
}

template <class System>
std::vector<Location> locations(System& system, const std::vector<Folder>& folders, const std::vector<bool>& valid) {
  std::vector<Location> answers(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!valid[i]) continue;
    const typename System::Volume* volume = nullptr;
    Location location = find(system, folders[i], &volume);
    if (location.standing == standing::present) location.inTrash = inTrash(system.trash(*volume, location.path));
    answers[i] = std::move(location);
  }
  return answers;
}

}  // namespace folder_lookup
