// Volumes on Linux: the mount table through libmount, a mount's unique ID as
// its identity, UUIDs from the file systems' own requests, paths from inode
// numbers by file handle, birth times from statx, and the freedesktop.org
// Trash layout.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mount_table.h"
#include "posix_file.h"
#include "volume_platform.h"

// Newer than the kernel headers of some systems this builds on.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace {

using posix_file::Descriptor;
using volume_platform::Answer;
using volume_platform::Relation;

// The reply of the file-system UUID request.
struct FsUuid {
  unsigned char len;
  unsigned char uuid[16];
};
constexpr unsigned long getFsUuid = _IOR(0x15, 0, FsUuid);
#ifdef FS_IOC_GETFSUUID
static_assert(getFsUuid == FS_IOC_GETFSUUID);
#endif

// The one-inode form of xfs's inode listing, and its handle: a 64-bit inode
// number and the generation the listing tells.
struct XfsBulkIreq {
  std::uint64_t ino;
  std::uint32_t flags;
  std::uint32_t icount;
  std::uint32_t ocount;
  std::uint32_t agno;
  std::uint64_t reserved[5];
};
struct XfsBulkstat {
  std::uint64_t ino, size, blocks, xflags;
  std::int64_t atime, mtime, ctime, btime;
  std::uint32_t gen, uid, gid, projectid;
  std::uint32_t atimeNsec, mtimeNsec, ctimeNsec, btimeNsec;
  std::uint32_t blksize, rdev, cowextsize, extsize;
  std::uint32_t nlink, extents, aextents;
  std::uint16_t version, forkoff;
  std::uint16_t sick, checked, mode, pad2;
  std::uint64_t extents64;
  std::uint64_t pad[6];
};
static_assert(sizeof(XfsBulkIreq) == 64 && sizeof(XfsBulkstat) == 192);
struct XfsBulkstatOne {
  XfsBulkIreq hdr;
  XfsBulkstat stat;
};
constexpr unsigned long xfsBulkstat = _IOR('X', 127, XfsBulkIreq);
constexpr int xfsHandleIno64Gen = 0x81;

// ext2, ext3 and ext4 decode a 32-bit inode number and a generation, and
// take generation 0 as "any"; btrfs a 64-bit inode number, its subvolume's
// tree and a generation, the same way.
constexpr int extHandleIno32Gen = 1;
constexpr int btrfsHandle = 0x4d;
constexpr std::uint64_t btrfsTopTree = 5;
constexpr std::uint64_t btrfsFirstInode = 256;

// What each kind of file system offers. Only those that keep a UUID are ever
// opened: a mount of any other kind (FUSE and every network file system
// among them) may not answer at all, and must not hold up a lookup.
enum class Kind { none, plain, ext, xfs, btrfs, overlay };

Kind kindOfName(const std::string& type) {
  if (type == "ext2" || type == "ext3" || type == "ext4") return Kind::ext;
  if (type == "xfs") return Kind::xfs;
  if (type == "btrfs") return Kind::btrfs;
  if (type == "overlay") return Kind::overlay;
  if (type == "tmpfs" || type == "erofs") return Kind::plain;
  return Kind::none;
}

Kind kindOfMagic(long magic) {
  switch (static_cast<unsigned long>(magic) & 0xffffffffUL) {
    case EXT4_SUPER_MAGIC: return Kind::ext;  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC: return Kind::xfs;
    case BTRFS_SUPER_MAGIC: return Kind::btrfs;
    case OVERLAYFS_SUPER_MAGIC: return Kind::overlay;
    case TMPFS_MAGIC: return Kind::plain;
    case EROFS_SUPER_MAGIC_V1: return Kind::plain;
    default: return Kind::none;
  }
}

bool searchable(Kind kind) {
  return kind == Kind::ext || kind == Kind::xfs || kind == Kind::btrfs || kind == Kind::overlay;
}

std::string fdLink(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return link;
}

// A mount's IDs are the kernel's own: no file system, a network one least of
// all, is asked to refresh anything for them.
bool statxOf(int fd, unsigned int mask, struct statx& sx) {
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &sx) != 0) return false;
  if ((sx.stx_mask & mask) != mask) {
    errno = ENOTSUP;
    return false;
  }
  return true;
}

std::uint64_t deviceOf(const struct statx& sx) { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

bool noUuidError(int error) { return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

// The subvolume that `fd` lies in: its tree and its own UUID.
bool btrfsSubvolume(int fd, std::uint64_t& tree, unsigned char (&uuid)[16]) {
  btrfs_ioctl_get_subvol_info_args info{};
  // Success may come back as a positive number.
  if (ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) < 0) return false;
  tree = info.treeid;
  std::memcpy(uuid, info.uuid, sizeof uuid);
  return true;
}

// 0: `uuid` read; 1: the file system has none; -1: failed, errno set. For
// btrfs the top-level subvolume answers the file system's UUID as it is on
// its disk (a copy mounted beside its original gets another in memory), and
// every other subvolume its own; `tree` is then the subvolume's.
int uuidOfOpen(int fd, Kind kind, unsigned char (&uuid)[16], std::uint64_t* tree = nullptr) {
  if (kind == Kind::none) return 1;
  if (kind == Kind::btrfs) {
    std::uint64_t subvolume = 0;
    if (!btrfsSubvolume(fd, subvolume, uuid)) return noUuidError(errno) ? 1 : -1;
    if (tree != nullptr) *tree = subvolume;
    if (subvolume != btrfsTopTree) return 0;
    btrfs_ioctl_fs_info_args info{};
    info.flags = BTRFS_FS_INFO_FLAG_METADATA_UUID;
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) < 0) return -1;
    const unsigned char* source = (info.flags & BTRFS_FS_INFO_FLAG_METADATA_UUID) != 0 ? info.metadata_uuid : info.fsid;
    std::memcpy(uuid, source, sizeof uuid);
    return 0;
  }
  FsUuid reply{};
  if (ioctl(fd, getFsUuid, &reply) != 0) {
    // A file system that keeps no UUID, or a kernel that does not know the
    // request, has none to give; that is not a failure.
    return noUuidError(errno) ? 1 : -1;
  }
  if (reply.len != sizeof uuid) return 1;
  std::memcpy(uuid, reply.uuid, sizeof uuid);
  return 0;
}

// An item opened for real from a path-only descriptor: a folder or a regular
// file (the latter without blocking), never anything else.
Descriptor reopen(int pathFd, mode_t mode) {
  if (S_ISDIR(mode)) return Descriptor(openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (S_ISREG(mode)) return Descriptor(open(fdLink(pathFd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  errno = EINVAL;
  return Descriptor();
}

// Opens the folder `path` (absolute) for reading without blocking. A path
// longer than the system takes in one piece is walked in pieces, each opened
// from the folder before it, so that a mount point buried that deep is still
// reached.
Descriptor openFolder(const std::string& path) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (path.size() < PATH_MAX) return Descriptor(open(path.c_str(), flags));
  Descriptor at(open("/", flags));
  size_t start = 1;
  while (at && start < path.size()) {
    // The longest run of whole names that fits, up to the next slash.
    size_t end = std::min(path.size(), start + PATH_MAX - 1);
    if (end < path.size()) {
      const size_t slash = path.rfind('/', end);
      if (slash == std::string::npos || slash <= start) {
        errno = ENAMETOOLONG;
        return Descriptor();
      }
      end = slash;
    }
    const std::string piece = path.substr(start, end - start);
    at = Descriptor(openat(at.get(), piece.c_str(), flags));
    start = end + 1;
  }
  return at;
}

// Reads the path an open item has in this process, or false.
bool pathOfOpen(int fd, std::string& path) {
  char buffer[8192];
  const ssize_t length = readlink(fdLink(fd).c_str(), buffer, sizeof buffer);
  // A path that is cut, or not absolute (outside this process's root), is no
  // path to look at.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') return false;
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether `path` is `folder` or lies inside it; `rest` is what follows.
bool under(const std::string& path, const std::string& folder, std::string& rest) {
  if (folder == "/") {
    rest = path.substr(1);
    return path[0] == '/';
  }
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) {
    rest.clear();
    return true;
  }
  if (path[folder.size()] != '/') return false;
  rest = path.substr(folder.size() + 1);
  return true;
}

// The path of an object decoded from `handle` through `mountFd`: found,
// missing when the file system says it has no such object, else failed.
Answer decode(int mountFd, struct file_handle* handle, std::string& path) {
  // Needs CAP_DAC_READ_SEARCH; without it the answer is EPERM, a failure
  // like any other but a stale handle.
  Descriptor item(open_by_handle_at(mountFd, handle, O_PATH | O_CLOEXEC));
  if (!item) return errno == ESTALE ? Answer::missing : Answer::failed;
  return pathOfOpen(item.get(), path) ? Answer::found : Answer::failed;
}

template <size_t Bytes>
struct Handle {
  alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + Bytes];
  Handle(int type, const void* bytes) {
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = Bytes;
    handle->handle_type = type;
    std::memcpy(storage + sizeof(struct file_handle), bytes, Bytes);
  }
  struct file_handle* get() { return reinterpret_cast<struct file_handle*>(storage); }
};

Descriptor btrfsOpen(int mountFd, std::uint64_t tree, std::uint64_t ino, int flags) {
  unsigned char bytes[20] = {};
  const std::uint32_t generation = 0;
  std::memcpy(bytes, &ino, 8);
  std::memcpy(bytes + 8, &tree, 8);
  std::memcpy(bytes + 16, &generation, 4);
  Handle<20> handle(btrfsHandle, bytes);
  return Descriptor(open_by_handle_at(mountFd, handle.get(), flags | O_CLOEXEC));
}

// The path of inode `ino` of a file system of `kind`, through `mountFd`, an
// open item of that file system (for btrfs: in subvolume `tree`).
Answer inodePathOn(Kind kind, int mountFd, std::uint64_t tree, std::uint64_t ino, std::string& path) {
  switch (kind) {
    case Kind::ext: {
      // Inode numbers of these file systems are 32 bits wide: a larger one
      // names no object on this volume.
      if (ino > UINT32_MAX) return Answer::missing;
      const std::uint32_t words[2] = {static_cast<std::uint32_t>(ino), 0};
      Handle<8> handle(extHandleIno32Gen, words);
      return decode(mountFd, handle.get(), path);
    }
    case Kind::xfs: {
      // xfs checks the generation, which only its inode listing tells (and
      // only to CAP_SYS_ADMIN); an inode it does not list is not allocated.
      XfsBulkstatOne request{};
      request.hdr.ino = ino;
      request.hdr.icount = 1;
      if (ioctl(mountFd, xfsBulkstat, &request) != 0) return Answer::failed;
      if (request.hdr.ocount == 0 || request.stat.ino != ino) return Answer::missing;
      unsigned char bytes[12];
      std::memcpy(bytes, &ino, 8);
      std::memcpy(bytes + 8, &request.stat.gen, 4);
      Handle<12> handle(xfsHandleIno64Gen, bytes);
      return decode(mountFd, handle.get(), path);
    }
    case Kind::btrfs: {
      Descriptor item = btrfsOpen(mountFd, tree, ino, O_PATH);
      if (!item) return errno == ESTALE ? Answer::missing : Answer::failed;
      return pathOfOpen(item.get(), path) ? Answer::found : Answer::failed;
    }
    default: return Answer::failed;
  }
}

// Whether the block device `source` (number `device`) still holds a file
// system of `kind`: its signature read from the device itself, past every
// cache. A device gone, failing, or wiped answers no.
Descriptor openDevice(const std::string& path, dev_t device, Kind kind) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DIRECT));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return Descriptor();
  // btrfs names its file system by a number of its own, not the device's.
  if (kind != Kind::btrfs && st.st_rdev != device) return Descriptor();
  return fd;
}

bool deviceHolds(const std::string& source, dev_t device, Kind kind) {
  Descriptor fd;
  if (!source.empty() && source[0] == '/') fd = openDevice(source, device, kind);
  // A source named otherwise ("/dev/root" and the like): the device by its number.
  if (!fd && kind != Kind::btrfs) {
    fd = openDevice("/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)), device, kind);
  }
  if (!fd) return false;

  off_t offset = 0;
  size_t at = 0;
  std::string_view signature;
  switch (kind) {
    case Kind::ext: at = 1024 + 56; signature = std::string_view("\x53\xef", 2); break;
    case Kind::xfs: at = 0; signature = "XFSB"; break;
    case Kind::btrfs: offset = 65536; at = 64; signature = "_BHRfS_M"; break;
    default: return false;
  }
  constexpr size_t block = 4096;
  void* buffer = nullptr;
  if (posix_memalign(&buffer, block, block) != 0) return false;
  std::unique_ptr<void, decltype(&std::free)> owned(buffer, &std::free);
  ssize_t got = -1;
  do {
    got = pread(fd.get(), buffer, block, offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0 || static_cast<size_t>(got) < at + signature.size()) return false;
  return std::memcmp(static_cast<char*>(buffer) + at, signature.data(), signature.size()) == 0;
}

// The Trash relation of `path` to the Trash of the mount whose top folder
// is `top` and to the user's own Trash `home`.
Relation trashRelationAt(const std::string& path, const std::string& top, const std::string& home, uid_t uid) {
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

  const std::string user = std::to_string(uid);
  const std::string shared = joined(top, ".Trash");
  switch (relation(joined(shared, user))) {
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
  switch (relation(joined(top, ".Trash-" + user))) {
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

// One call's mounts.
class LinuxMounts final : public volume_platform::Mounts {
 public:
  LinuxMounts() { listed_ = mount_table::read(table_); }

  const std::vector<volume_platform::Volume>& volumesFor(const std::string& uuid) override {
    if (!examined_) examine();
    bool found = false;
    for (const auto& volume : volumes_) found = found || volume.uuid == uuid;
    // Subvolumes that are not mounted on their own are looked for only when
    // no mounted one has the UUID.
    if (!found && !subvolumesListed_) listSubvolumes();
    return volumes_;
  }

  Answer inodePath(const volume_platform::Volume& volume, std::uint64_t ino, std::string& path) override {
    Record& record = records_[volume.key];
    if (record.kind != Kind::overlay) return inodePathOn(record.kind, record.fd.get(), record.tree, ino, path);
    if (!layersOpened(record)) return Answer::failed;
    std::string found;
    const Answer answer = inodePathOn(record.layerKind, record.layerFd.get(), record.layerTree, ino, found);
    if (answer != Answer::found) return answer;
    // The layers' own paths, the upper one first, lead back to the
    // overlay's; an inode elsewhere on their file system is none of its.
    for (const std::string& layer : record.layerPaths) {
      std::string rest;
      if (!under(found, layer, rest)) continue;
      path = rest.empty() ? record.target : joined(record.target, rest);
      return Answer::found;
    }
    return Answer::failed;
  }

  bool deviceAnswers(const volume_platform::Volume& volume) override {
    const Record& record = records_[volume.key];
    if (record.kind == Kind::overlay) {
      return record.layerEntry < table_.size() &&
             deviceHolds(table_[record.layerEntry].source, table_[record.layerEntry].device, record.layerKind);
    }
    const mount_table::Entry& entry = table_[record.entry];
    return deviceHolds(entry.source, entry.device, record.kind);
  }

  Relation trashRelation(const volume_platform::Volume& volume, const std::string& path,
                         const std::string& home) override {
    // The Trash of the mount the path is reported through: the deepest one
    // of this file system whose folder holds it.
    const Record& record = records_[volume.key];
    const mount_table::Entry& mine = table_[record.entry];
    const std::string* top = nullptr;
    for (const mount_table::Entry& entry : table_) {
      if (entry.device != mine.device) continue;
      std::string rest;
      if (!under(path, entry.target, rest)) continue;
      if (top == nullptr || entry.target.size() > top->size()) top = &entry.target;
    }
    if (top == nullptr) return Relation::failed;
    if (!uid_) uid_ = getuid();
    return trashRelationAt(path, *top, home, *uid_);
  }

 private:
  struct Record {
    Kind kind = Kind::none;
    size_t entry = 0;         // in table_
    Descriptor fd;            // the volume's top, open for the call
    std::uint64_t tree = 0;   // btrfs: the subvolume's
    std::string target;       // where it is reached
    // overlay: its layers' file system, reached through the first layer
    bool layersTried = false;
    Kind layerKind = Kind::none;
    Descriptor layerFd;
    std::uint64_t layerTree = 0;
    size_t layerEntry = SIZE_MAX;
    std::vector<std::string> layerPaths;
  };

  // Every mount whose file system may keep a UUID, once per file system (or
  // btrfs subvolume), through the first mount of it that its folder reaches.
  void examine() {
    examined_ = true;
    if (!listed_) {
      // Without a mount table nothing can be told apart: no UUID is unique.
      volumes_.push_back(volume_platform::Volume{});
      return;
    }
    // Mounts of a whole file system first, so that a folder is shown through
    // one that reaches it wherever it lies.
    // Only file systems a folder can be found on are opened: a folder whose
    // UUID names any other (a tmpfs, say) is unknown whether that file system
    // is listed or not, and every mount opened costs each call.
    std::vector<size_t> order;
    for (size_t i = 0; i < table_.size(); ++i) {
      if (searchable(kindOfName(table_[i].type))) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return table_[a].root == "/" && table_[b].root != "/"; });

    struct Seen {
      dev_t device;
      bool done;     // a mount of it was examined
      bool failed;   // a mount of it could not be examined
    };
    std::vector<Seen> seen;
    auto seenOf = [&seen](dev_t device) -> Seen& {
      for (Seen& s : seen) {
        if (s.device == device) return s;
      }
      seen.push_back(Seen{device, false, false});
      return seen.back();
    };

    for (size_t index : order) {
      const mount_table::Entry& entry = table_[index];
      const Kind kind = kindOfName(entry.type);
      Seen& state = seenOf(entry.device);
      // One mount of a file system tells its UUID for all; btrfs mounts may
      // each show another subvolume.
      if (state.done && kind != Kind::btrfs) continue;
      switch (examineMount(index, kind)) {
        case Outcome::listed: state.done = true; break;
        case Outcome::none: state.done = true; break;
        case Outcome::unreachable: break;
        case Outcome::failed: state.failed = true; break;
      }
    }
    for (const Seen& s : seen) {
      // A file system none of whose mounts could be examined might have any
      // UUID: every UUID is ambiguous while it is mounted.
      if (s.failed && !s.done) volumes_.push_back(volume_platform::Volume{});
    }
  }

  enum class Outcome { listed, none, unreachable, failed };

  Outcome examineMount(size_t index, Kind kind) {
    const mount_table::Entry& entry = table_[index];
    Descriptor fd = openFolder(entry.target);
    if (!fd) {
      // A file mounted over a file: its file system is told by another mount.
      return errno == ENOTDIR ? Outcome::unreachable : Outcome::failed;
    }
    // A mount covered by a later one at the same folder cannot be reached
    // there: what the folder leads to must be this very mount.
    struct statx sx;
    if (!statxOf(fd.get(), STATX_MNT_ID, sx)) return Outcome::failed;
    if (sx.stx_mnt_id != entry.id) return Outcome::unreachable;
    if (!statxOf(fd.get(), STATX_MNT_ID_UNIQUE | STATX_INO, sx)) return Outcome::failed;
    const std::uint64_t unique = sx.stx_mnt_id;
    const std::uint64_t device = deviceOf(sx);

    unsigned char uuid[16];
    std::uint64_t tree = 0;
    const int read = uuidOfOpen(fd.get(), kind, uuid, &tree);
    if (read < 0) return Outcome::failed;
    char text[33];
    if (read == 1 || !volume_platform::uuidText(uuid, text)) return Outcome::none;
    if (kind == Kind::btrfs) {
      for (const Record& record : records_) {
        if (record.kind == Kind::btrfs && table_[record.entry].device == entry.device && record.tree == tree) {
          return Outcome::listed;  // that subvolume is listed through another mount
        }
      }
    }
    add(text, unique, kind, device, index, std::move(fd), tree);
    return Outcome::listed;
  }

  void add(const char* uuid, std::uint64_t fsid, Kind kind, std::uint64_t device, size_t entry, Descriptor fd,
           std::uint64_t tree) {
    Record record;
    record.kind = kind;
    record.entry = entry;
    record.fd = std::move(fd);
    record.tree = tree;
    record.target = table_[entry].target;
    records_.push_back(std::move(record));
    volumes_.push_back(volume_platform::Volume{uuid, fsid, searchable(kind), device, records_.size() - 1});
  }

  // Every btrfs subvolume below those mounted, found through its parent's
  // references and opened by handle (CAP_DAC_READ_SEARCH, as finding any
  // folder by inode needs). Bounded, so that a file system with very many
  // snapshots cannot make one lookup endless.
  void listSubvolumes() {
    subvolumesListed_ = true;
    constexpr size_t most = 4096;
    const size_t mounted = records_.size();
    std::deque<size_t> pending;
    for (size_t i = 0; i < mounted; ++i) {
      if (records_[i].kind == Kind::btrfs) pending.push_back(i);
    }
    size_t added = 0;
    while (!pending.empty() && added < most) {
      const size_t parent = pending.front();
      pending.pop_front();
      btrfs_ioctl_get_subvol_rootref_args refs{};
      for (;;) {
        const int result = ioctl(records_[parent].fd.get(), BTRFS_IOC_GET_SUBVOL_ROOTREF, &refs);
        if (result < 0 && errno != EOVERFLOW) break;
        for (unsigned i = 0; i < refs.num_items && added < most; ++i) {
          if (addSubvolume(parent, refs.rootref[i].treeid)) {
            pending.push_back(records_.size() - 1);
            ++added;
          }
        }
        if (result >= 0) break;
        // More remain than one answer holds: continue after the last one.
        refs.min_treeid = refs.rootref[refs.num_items - 1].treeid + 1;
        refs.num_items = 0;
      }
    }
  }

  bool addSubvolume(size_t parent, std::uint64_t tree) {
    const size_t entry = records_[parent].entry;
    for (const Record& record : records_) {
      if (record.kind == Kind::btrfs && table_[record.entry].device == table_[entry].device && record.tree == tree) {
        return false;
      }
    }
    Descriptor fd = btrfsOpen(records_[parent].fd.get(), tree, btrfsFirstInode, O_RDONLY | O_DIRECTORY);
    if (!fd) return false;
    struct statx sx;
    if (!statxOf(fd.get(), STATX_MNT_ID_UNIQUE | STATX_INO, sx)) return false;
    unsigned char uuid[16];
    std::uint64_t own = 0;
    char text[33];
    if (uuidOfOpen(fd.get(), Kind::btrfs, uuid, &own) != 0 || own != tree || !volume_platform::uuidText(uuid, text)) {
      return false;
    }
    add(text, sx.stx_mnt_id, Kind::btrfs, deviceOf(sx), entry, std::move(fd), tree);
    return true;
  }

  // The overlay's layers, all on one file system that can be searched by
  // inode, each named by an absolute path.
  bool layersOpened(Record& record) {
    if (record.layersTried) return record.layerFd && !record.layerPaths.empty();
    record.layersTried = true;
    mount_table::Layers layers;
    if (!mount_table::overlayLayers(table_[record.entry].options, layers)) return false;
    std::vector<std::string> names;
    if (!layers.upper.empty()) names.push_back(layers.upper);
    names.insert(names.end(), layers.lower.begin(), layers.lower.end());
    std::uint64_t device = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      // A layer named relative to the folder its mounter stood in cannot be
      // found again from here.
      if (names[i].empty() || names[i][0] != '/') return false;
      Descriptor layer = openFolder(names[i]);
      if (!layer) return false;
      struct statx sx;
      struct statfs fs;
      if (!statxOf(layer.get(), STATX_MNT_ID | STATX_INO, sx) || fstatfs(layer.get(), &fs) != 0) return false;
      std::string path;
      if (!pathOfOpen(layer.get(), path)) return false;
      if (i == 0) {
        record.layerKind = kindOfMagic(fs.f_type);
        device = deviceOf(sx);
        for (size_t e = 0; e < table_.size(); ++e) {
          if (table_[e].id == sx.stx_mnt_id) record.layerEntry = e;
        }
        if (record.layerKind == Kind::btrfs) {
          unsigned char uuid[16];
          if (!btrfsSubvolume(layer.get(), record.layerTree, uuid)) return false;
        }
        record.layerFd = std::move(layer);
      } else if (deviceOf(sx) != device) {
        return false;
      }
      record.layerPaths.push_back(std::move(path));
    }
    return record.layerKind == Kind::ext || record.layerKind == Kind::xfs || record.layerKind == Kind::btrfs;
  }

  std::vector<mount_table::Entry> table_;
  bool listed_ = false;
  bool examined_ = false;
  bool subvolumesListed_ = false;
  std::vector<volume_platform::Volume> volumes_;
  std::deque<Record> records_;
  std::optional<uid_t> uid_;
};

}  // namespace

namespace volume_platform {

std::unique_ptr<Mounts> mounts() { return std::make_unique<LinuxMounts>(); }

PathUuid uuidOfPath(const char* path, unsigned char (&uuid)[16]) {
  Descriptor item(open(path, O_PATH | O_CLOEXEC));
  if (!item) return PathUuid::unlocated;
  struct statfs fs;
  struct stat st;
  if (fstatfs(item.get(), &fs) != 0 || fstat(item.get(), &st) != 0) return PathUuid::unlocated;
  const Kind kind = kindOfMagic(fs.f_type);
  if (kind == Kind::none) return PathUuid::none;

  // The request needs the item opened for reading. Read through the path's
  // own descriptor, the answer is its volume's even where another volume
  // covers that volume's top folder.
  Descriptor open = reopen(item.get(), st.st_mode);
  if (!open) {
    // Something that cannot be opened here (a device, a pipe, an item the
    // caller may not read): the top folder of its mount answers for it,
    // when that folder still leads to the very mount.
    const int refusal = errno;
    struct statx sx;
    std::vector<mount_table::Entry> table;
    if (!statxOf(item.get(), STATX_MNT_ID, sx) || !mount_table::read(table)) {
      errno = refusal;
      return PathUuid::unreadable;
    }
    for (const mount_table::Entry& entry : table) {
      if (entry.id != sx.stx_mnt_id) continue;
      open = openFolder(entry.target);
      struct statx reached;
      if (open && statxOf(open.get(), STATX_MNT_ID, reached) && reached.stx_mnt_id != entry.id) {
        open.reset();
        errno = refusal;
      }
      break;
    }
    if (!open) return PathUuid::unreadable;
  }
  switch (uuidOfOpen(open.get(), kind, uuid)) {
    case 0: return PathUuid::read;
    case 1: return PathUuid::none;
    default: return PathUuid::unreadable;
  }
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
  item.device = deviceOf(sx);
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
  if (resolved == nullptr) return errno == ENOENT || errno == ENOTDIR ? Answer::missing : Answer::failed;
  real.assign(resolved);
  std::free(resolved);
  return Answer::found;
}

}  // namespace volume_platform
