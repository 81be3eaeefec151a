// What volumes and the folder lookup need of the platform: the UUID of the
// volume that holds a path, the mounted volumes one lookup call searches, the
// path of an inode on one of them, the item at a path, and where a path lies
// relative to a Trash.
//
// Every routine here but homeTrash touches only its arguments and the system,
// so it may run on any thread, several at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace volume_platform {

// What a system answers when asked for the path of an inode or for the item at
// a path: found, no such object (or path), or some other failure.
enum class Answer { found, missing, failed };

// An item at a path, links not followed.
struct Item {
  std::uint64_t ino = 0;
  bool directory = false;
  std::int64_t born = 0;      // whole seconds
  std::uint64_t device = 0;   // the file system (or part of one) it lies on
};

// Where a path lies relative to a Trash.
enum class Relation { contains, same, other, failed };

// The volume UUID text of 16 bytes: 32 lowercase hexadecimal digits and a NUL
// in `text`, or false (nothing written) when all 16 are zero, which counts as
// no UUID.
inline bool uuidText(const unsigned char (&uuid)[16], char* text) {
  bool zero = true;
  for (unsigned char byte : uuid) zero = zero && byte == 0;
  if (zero) return false;
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", uuid[i]);
  return true;
}

// The UUID of the volume that holds `path` (links followed), read through the
// path's own descriptor so that a mount covering the volume's top folder does
// not answer for it.
enum class PathUuid { read, none, unlocated, unreadable };
PathUuid uuidOfPath(const char* path, unsigned char (&uuid)[16]);  // errno set for the last two

// One volume a lookup can search: a file system that has a UUID (or, for a
// file system divided into subvolumes, one subvolume), with all the mounts it
// is reached through counted as one.
struct Volume {
  std::string uuid;          // volume UUID text, 32 characters; empty: a mount that could not be examined
  std::uint64_t fsid = 0;    // the mount it is searched through; a volume mounted anew gets another
  bool resolvable = false;   // folders on it can be found by inode number
  std::uint64_t device = 0;  // as Item::device names it for items on this volume
  std::size_t key = 0;       // the platform's own
};

// The mounted volumes as one lookup call sees them. A UUID is read only once
// some folder asks for one, each volume's top folder is opened at most once
// and held until the object goes, and a mount whose file system cannot have
// a UUID is never opened.
class Mounts {
 public:
  virtual ~Mounts() = default;

  // Every volume that could have `uuid`, reading what is needed to tell. A
  // mount that could not be examined is listed with an empty uuid: it might
  // have any.
  virtual const std::vector<Volume>& volumesFor(const std::string& uuid) = 0;

  // The current path of inode `ino` on `volume`, through a mount that shows
  // it: found, missing (the file system says there is no such object), or
  // failed.
  virtual Answer inodePath(const Volume& volume, std::uint64_t ino, std::string& path) = 0;

  // Whether the volume's device still answers, holding the same file system:
  // what makes "no such object" a proof rather than a read gone wrong.
  virtual bool deviceAnswers(const Volume& volume) = 0;

  // Where `path`, found on `volume`, lies relative to the Trash of the mount
  // it was found through and to the user's own Trash `home` (free of links;
  // empty: none).
  virtual Relation trashRelation(const Volume& volume, const std::string& path, const std::string& home) = 0;
};

// A fresh view of the mounts: the mount table is read once here.
std::unique_ptr<Mounts> mounts();

// The item at `path`, links not followed: found, missing (no such path), or
// failed (birth time unavailable included).
Answer itemAt(const std::string& path, Item& item);

// The user's own Trash folder as the process environment names it, or empty.
// Reads the environment, so it runs on the JavaScript thread.
std::string homeTrash();

// `path` with every link resolved: found, missing (it does not exist), or failed.
Answer linkFree(const std::string& path, std::string& real);

}  // namespace volume_platform
