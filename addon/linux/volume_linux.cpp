// Volumes on Linux: the mount table of /proc/self/mountinfo, a mount's unique
// ID as its identity, the file-system UUID ioctl, paths from inode numbers by
// file handle, birth times from statx, and the freedesktop.org Trash layout.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "volume_platform.h"

// Newer than the kernel headers of some systems this builds on.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace {

// The reply of the file-system UUID ioctl.
struct FsUuid {
  unsigned char len;
  unsigned char uuid[16];
};
constexpr unsigned long getFsUuid = _IOR(0x15, 0, FsUuid);
#ifdef FS_IOC_GETFSUUID
static_assert(getFsUuid == FS_IOC_GETFSUUID);
#endif

// ext2, ext3 and ext4 decode this handle type, a 32-bit inode number and a
// generation; generation 0 skips the generation check.
constexpr int fileIdIno32Gen = 1;

// Closes a descriptor on every path out of a scope, keeping errno as it was.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool readWhole(const char* path, std::string& out) {
  Descriptor fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(chunk, static_cast<size_t>(got));
  }
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths and names
// as a backslash and three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct MountLine {
  std::uint64_t id = 0;  // the mount ID of mountinfo, which the kernel reuses
  std::string point;
  std::string type;
};

// The lines of a mountinfo text that can be read; the others are passed over.
void parseMountLines(std::string_view text, std::vector<MountLine>& lines) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    // id parent major:minor root point options [optional...] - type source super-options
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const size_t blank = line.find(' ');
      fields.push_back(line.substr(0, blank));
      line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    if (fields.size() < 8) continue;
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;

    MountLine mount;
    const std::string id(fields[0]);
    char* stop = nullptr;
    errno = 0;
    mount.id = std::strtoull(id.c_str(), &stop, 10);
    if (errno != 0 || stop == id.c_str() || *stop != '\0') continue;
    mount.point = unescape(fields[4]);
    mount.type = unescape(fields[dash + 1]);
    lines.push_back(std::move(mount));
  }
}

bool mountLines(std::vector<MountLine>& lines) {
  std::string text;
  if (!readWhole("/proc/self/mountinfo", text)) return false;
  parseMountLines(text, lines);
  return true;
}

// A mount's IDs are the kernel's own: no file system, a network one least of
// all, is asked to refresh anything for them.
bool mountIdOf(int fd, unsigned int mask, std::uint64_t& id) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &sx) != 0) return false;
  if ((sx.stx_mask & mask) == 0) return false;
  id = sx.stx_mnt_id;
  return true;
}

// The UUID of the file system of `fd`, an item opened for reading: as uuidAt
// answers.
int uuidOfOpen(int fd, unsigned char (&uuid)[16]) {
  FsUuid reply{};
  if (ioctl(fd, getFsUuid, &reply) != 0) {
    // A file system that keeps no UUID, or a kernel that does not know the
    // request, has none to give; that is not a failure.
    if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) return 1;
    return -1;
  }
  if (reply.len != sizeof uuid) return 1;
  std::memcpy(uuid, reply.uuid, sizeof uuid);
  return 0;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

namespace volume_platform {

std::vector<Mount> mounts() {
  std::vector<Mount> list;
  std::vector<MountLine> lines;
  if (!mountLines(lines)) return list;
  for (MountLine& line : lines) {
    // A mount covered by a later one at the same folder cannot be reached
    // there: what the folder leads to must be this very mount. Its unique ID,
    // unlike the mountinfo ID, is never given to another mount. The UUID is
    // read through the same descriptor, so it is this mount's too.
    Descriptor root(open(line.point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!root) continue;
    std::uint64_t id = 0;
    std::uint64_t unique = 0;
    if (!mountIdOf(root.get(), STATX_MNT_ID, id) || id != line.id) continue;
    if (!mountIdOf(root.get(), STATX_MNT_ID_UNIQUE, unique)) continue;
    Mount mount{std::move(line.point), unique, std::move(line.type)};
    if (uuidOfOpen(root.get(), mount.uuid) != 0) continue;
    list.push_back(std::move(mount));
  }
  return list;
}

int mountRootOf(const char* path, std::string& root) {
  struct statx sx;
  if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &sx) != 0) return -1;
  std::vector<MountLine> lines;
  if (!mountLines(lines)) return -1;
  if ((sx.stx_mask & STATX_MNT_ID) != 0) {
    for (MountLine& line : lines) {
      if (line.id != sx.stx_mnt_id) continue;
      root = std::move(line.point);
      return 0;
    }
  }
  // Unmounted since the path was looked at.
  errno = ENOENT;
  return -1;
}

int uuidAt(const char* path, unsigned char (&uuid)[16]) {
  // The ioctl needs the item opened for reading. A folder opens as it is; a
  // regular file is reached through a path-only descriptor first, so that
  // nothing else (a device, a pipe) is ever opened for real.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOTDIR) return -1;
    Descriptor item(open(path, O_PATH | O_CLOEXEC));
    if (!item) return -1;
    struct stat st;
    if (fstat(item.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 1;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", item.get());
    fd = open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
  }
  Descriptor file(fd);
  return uuidOfOpen(file.get(), uuid);
}

bool searchableByInode(const std::string& type) { return type == "ext2" || type == "ext3" || type == "ext4"; }

Answer pathOf(const std::string& root, std::uint64_t fsid, std::uint64_t ino, std::string& path) {
  // Inode numbers of these file systems are 32 bits wide: a larger one names
  // no object on this volume.
  if (ino > UINT32_MAX) return Answer::missing;

  // The mount reached at `root` must still be the one that was listed.
  Descriptor mount(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!mount) return Answer::failed;
  std::uint64_t unique = 0;
  if (!mountIdOf(mount.get(), STATX_MNT_ID_UNIQUE, unique) || unique != fsid) return Answer::failed;

  alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + 8];
  auto* handle = reinterpret_cast<struct file_handle*>(storage);
  handle->handle_bytes = 8;
  handle->handle_type = fileIdIno32Gen;
  const std::uint32_t words[2] = {static_cast<std::uint32_t>(ino), 0};
  std::memcpy(storage + sizeof(struct file_handle), words, sizeof words);

  // Needs CAP_DAC_READ_SEARCH; without it the answer is EPERM, a failure
  // like any other but a stale handle.
  Descriptor item(open_by_handle_at(mount.get(), handle, O_PATH | O_CLOEXEC));
  if (!item) return errno == ESTALE ? Answer::missing : Answer::failed;

  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", item.get());
  char buffer[8192];
  const ssize_t length = readlink(link, buffer, sizeof buffer);
  // A path that is cut, or not absolute (outside this process's root), is no
  // path to look at.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') return Answer::failed;
  path.assign(buffer, static_cast<size_t>(length));
  return Answer::found;
}

Answer itemAt(const std::string& path, Item& item) {
  struct statx sx;
  constexpr unsigned int wanted = STATX_TYPE | STATX_INO | STATX_BTIME;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, wanted, &sx) != 0) {
    return errno == ENOENT ? Answer::missing : Answer::failed;
  }
  if ((sx.stx_mask & wanted) != wanted) return Answer::failed;
  item.ino = sx.stx_ino;
  item.directory = S_ISDIR(sx.stx_mode);
  item.born = sx.stx_btime.tv_sec;
  return Answer::found;
}

std::string homeTrash() {
  // XDG_DATA_HOME, when set to an absolute path, else ~/.local/share; a
  // relative value is not to be used.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return joined(data, "Trash");
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return joined(home, ".local/share/Trash");
  return {};
}

Answer linkFree(const std::string& path, std::string& real) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? Answer::missing : Answer::failed;
  }
  real.assign(resolved);
  std::free(resolved);
  return Answer::found;
}

Relation trashRelation(const std::string& path, const std::string& top, const std::string& home) {
  // A trash folder and its files folder are the Trash itself; what lies in
  // files is in the Trash; info and everything else is not.
  auto relation = [&path](const std::string& trash) {
    const std::string files = trash + "/files";
    if (path == trash || path == files) return Relation::same;
    if (path.size() > files.size() + 1 && path.compare(0, files.size(), files) == 0 && path[files.size()] == '/') {
      return Relation::contains;
    }
    return Relation::other;
  };
  bool same = false;

  const std::string uid = std::to_string(getuid());
  const std::string shared = joined(top, ".Trash");
  switch (relation(joined(shared, uid))) {
    case Relation::contains: {
      // A shared .Trash counts only as a sticky folder of its own: without
      // the sticky bit any user could plant items in another's trash.
      struct stat st;
      if (lstat(shared.c_str(), &st) != 0) return Relation::failed;
      if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return Relation::contains;
      break;
    }
    case Relation::same: same = true; break;
    default: break;
  }
  switch (relation(joined(top, ".Trash-" + uid))) {
    case Relation::contains: return Relation::contains;
    case Relation::same: same = true; break;
    default: break;
  }
  if (!home.empty()) {
    switch (relation(home)) {
      case Relation::contains: return Relation::contains;
      case Relation::same: same = true; break;
      default: break;
    }
  }
  return same ? Relation::same : Relation::other;
}

}  // namespace volume_platform
