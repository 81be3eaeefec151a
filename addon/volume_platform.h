// What volumes and the folder lookup need of the platform: the mounts, the
// volume of a path, a volume's UUID, the path of an inode on a mount, the item
// at a path, and where a path lies relative to a Trash.
//
// Every routine here but homeTrash touches only its arguments and the system,
// so it may run on any thread, several at once.
#pragma once

#include <cstdint>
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
  std::int64_t born = 0;  // whole seconds
};

// Where a path lies relative to a Trash.
enum class Relation { contains, same, other, failed };

// One mount: the folder it is reached at, an identity that names this very
// mount and is never given to another one (a volume mounted anew gets a new
// one), its file-system type name, and the 16 bytes of its UUID.
struct Mount {
  std::string root;
  std::uint64_t fsid = 0;
  std::string type;
  unsigned char uuid[16] = {};
};

// The mounts the system reports, in its order; empty when it cannot list them.
// Only mounts that are reached at their folder (not covered by a later mount
// there), whose root is a folder and whose UUID uuidAt would read (answer 0)
// are listed.
std::vector<Mount> mounts();

// The folder of the mount that holds `path` (links followed): 0, or -1 with
// errno set.
int mountRootOf(const char* path, std::string& root);

// The 16 bytes of the UUID of the file system at `path` (links followed):
// 0 when read, 1 when the file system has none to give, -1 with errno set.
int uuidAt(const char* path, unsigned char (&uuid)[16]);

// Whether folders on a file system of this type can be found by inode number.
bool searchableByInode(const std::string& type);

// The current path of inode `ino` on the mount reached at `root` whose
// identity is `fsid`: found, missing (no such object), or failed.
Answer pathOf(const std::string& root, std::uint64_t fsid, std::uint64_t ino, std::string& path);

// The item at `path`, links not followed: found, missing (no such path), or
// failed (birth time unavailable included).
Answer itemAt(const std::string& path, Item& item);

// The user's own Trash folder as the process environment names it, or empty.
// Reads the environment, so it runs on the JavaScript thread.
std::string homeTrash();

// `path` with every link resolved: found, missing (it does not exist), or failed.
Answer linkFree(const std::string& path, std::string& real);

// Where `path` lies relative to the Trash of the volume whose top folder is
// `top`, and to the user's own Trash `home` (empty: none). All three are
// absolute and free of links, so that they compare as text.
Relation trashRelation(const std::string& path, const std::string& top, const std::string& home);

}  // namespace volume_platform
