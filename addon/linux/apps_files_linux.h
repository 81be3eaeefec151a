// How the picture-app units look at files: what a path names, told apart from
// a failure to look; a file read whole, only when it is regular, with the
// identity it had, so that what was made from it can be kept and trusted
// again while the file stays the same.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "posix_file.h"

namespace apps_linux {

// What a file was when it was looked at. Two looks that agree on all of it
// saw the same contents, unless the file changed twice within one tick of
// the file system's clock; `settled` says whether that tick was already past
// when the file was read, and only then is the identity worth trusting later.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool settled = false;

  static FileIdentity of(const struct stat& status) {
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.mode = status.st_mode;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    // Files are stamped with the coarse clock; one stamped before its current
    // tick cannot change again without its stamp moving on.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    identity.settled = before(identity.modified, now) && before(identity.changed, now);
    return identity;
  }

  static bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }

  // The same file, unchanged, and known to have been so when it was read.
  bool sameSettled(const FileIdentity& now) const {
    return settled && device == now.device && inode == now.inode && mode == now.mode && size == now.size &&
           modified.tv_sec == now.modified.tv_sec && modified.tv_nsec == now.modified.tv_nsec &&
           changed.tv_sec == now.changed.tv_sec && changed.tv_nsec == now.changed.tv_nsec;
  }
};

// What a look at a path found.
enum class Found {
  regular,  // a regular file (through any symbolic links)
  folder,
  other,    // a FIFO, a device, a socket: never opened
  absent,   // nothing there, or nothing the user may see
  failed,   // the look itself failed: the answer is not known
};

inline bool absentFor(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

// What `path` names, following symbolic links.
inline Found look(const std::string& path, struct stat* status = nullptr) {
  struct stat local {};
  struct stat& out = status != nullptr ? *status : local;
  for (;;) {
    if (::stat(path.c_str(), &out) == 0) break;
    if (errno == EINTR) continue;
    return absentFor(errno) ? Found::absent : Found::failed;
  }
  if (S_ISREG(out.st_mode)) return Found::regular;
  if (S_ISDIR(out.st_mode)) return Found::folder;
  return Found::other;
}

// What reading a whole file gave.
enum class Read {
  ok,
  absent,    // not there, or not a regular file
  tooLarge,  // over the limit: skipped, like a file that is not there
  failed,    // opening or reading failed: the contents are not known
};

// Reads the regular file at `path`, at most `limit` bytes, into `out`, and
// its identity from the open descriptor into `identity`. Opened without
// blocking, so a FIFO in its place never holds the call; a read that the
// system asks to try again is tried again a few times.
inline Read readWhole(const std::string& path, size_t limit, std::string& out, FileIdentity* identity = nullptr) {
  constexpr int attempts = 4;
  for (int attempt = 1;; ++attempt) {
    out.clear();
    posix_file::Descriptor fd = posix_file::openRegular(path.c_str());
    if (!fd) {
      if (errno == EINTR) continue;
      if (errno == EISDIR || errno == EINVAL || absentFor(errno)) return Read::absent;
      return Read::failed;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return Read::failed;
    if (static_cast<unsigned long long>(status.st_size) > limit) return Read::tooLarge;
    if (identity != nullptr) *identity = FileIdentity::of(status);
    if (posix_file::readAll(fd.get(), limit, out)) return Read::ok;
    const int failure = errno;
    out.clear();
    if (failure == EFBIG) return Read::tooLarge;
    if (failure != EAGAIN || attempt == attempts) return Read::failed;
  }
}

}  // namespace apps_linux
