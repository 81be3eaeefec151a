// Files read through plain descriptors: who closes one, how a whole file is
// read, how a path that must name a regular file is opened, and how a folder
// is listed to its end.
//
// The backends read small files the system or the user put in place (mount
// tables, configuration, desktop entries, forced preferences). Any of these
// paths may name a FIFO, a device or a file that never ends, so each is opened
// without blocking, checked on the open descriptor (never by a second lookup
// of the path, which may name something else by then), and read to a limit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace posix_file {

// Owns one descriptor and closes it on every path out of a scope. Closing
// keeps errno as it was, so that a failure read after the scope ends is the
// one that ended it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the one held (errno kept) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Reads `fd` from where it stands to its end into `out` (appended). False with
// errno set when a read fails, or with EFBIG once more than `limit` bytes
// came; `out` then holds what was read. A read cut short by a signal is
// retried.
inline bool readAll(int fd, std::size_t limit, std::string& out) {
  const std::size_t start = out.size();
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(chunk, static_cast<std::size_t>(got));
    if (out.size() - start > limit) {
      errno = EFBIG;
      return false;
    }
  }
}

// Opens `path` (relative to the folder `at`) for reading, only when it names
// a regular file: without blocking, whatever it names, and with its type
// read from the open descriptor. `flags` adds to O_RDONLY, for example
// O_NOFOLLOW. Not a regular file: no descriptor, errno EISDIR for a folder
// and EINVAL for anything else.
inline Descriptor openRegular(const char* path, int flags = 0, int at = AT_FDCWD) {
  Descriptor fd(::openat(at, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags));
  if (!fd) return fd;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return Descriptor();
  if (!S_ISREG(status.st_mode)) {
    const int refusal = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    fd.reset();
    errno = refusal;
  }
  return fd;
}

// The whole of the regular file at `path`, at most `limit` bytes, into `out`
// (replaced). False with errno set and `out` empty when it cannot be opened as
// a regular file (see openRegular), cannot be read, or is larger than `limit`
// (EFBIG). A file
// that reports a size of 0 (as many system files do) is still read to its end.
inline bool readFile(const char* path, std::size_t limit, std::string& out, int flags = 0, int at = AT_FDCWD) {
  out.clear();
  const Descriptor fd = openRegular(path, flags, at);
  if (!fd) return false;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return false;
  if (static_cast<unsigned long long>(status.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  if (readAll(fd.get(), limit, out)) return true;
  const int failure = errno;
  out.clear();
  errno = failure;
  return false;
}

// Calls `each` with every entry of `directory` but "." and "..", from where
// the listing stands to its end. True when the end was reached; false with
// errno set when the listing failed on the way (readdir answers null for
// both, and only errno tells them apart), which callers must not take for
// the end of the folder.
template <typename Each>
bool listEntries(DIR* directory, Each&& each) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) return errno == 0;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    each(*entry);
  }
}

}  // namespace posix_file
