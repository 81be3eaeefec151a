// A preloaded library that makes one chosen library call fail, for tests of
// what the addon does when the system says no.
//
// FAILCALL_CONTROL names a control file. While it is absent every call goes
// through untouched; while it exists each line arms one rule:
//
//   <function> <n> <errno> [<times> [<path part>]]
//
// The n-th call of <function> (counted from 1, from the moment the file
// appeared or last changed) and the <times> - 1 after it fail with <errno>
// (a name such as EMFILE, or a number); <times> 0 fails every call from the
// n-th on. With <path part>, only calls whose path (or, for a call on a
// descriptor or a directory stream, the path the descriptor has) contains
// it are counted. The file is looked at on every call, so a test arms and
// disarms by writing it (atomically: write elsewhere, then rename) and
// removing it. Each rule's count of calls that failed is written to
// FAILCALL_CONTROL with ".hits" appended, for the test to check that the
// failure happened at all.
//
// The shim's own file work uses raw system calls, so it never counts itself.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { maxRules = 8, maxText = 256 };

struct rule {
  char function[64];
  long nth;
  long times;
  int error;
  char pathPart[maxText];
  long seen;    // matching calls since armed
  long failed;  // calls made to fail
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct rule rules[maxRules];
static int ruleCount;
static struct statx armedAs;  // the control file the rules were read from
static int armed;

static const struct {
  const char* name;
  int number;
} errorNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},       {"EBADF", EBADF},
    {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"ENOTDIR", ENOTDIR},
    {"EINVAL", EINVAL}, {"ENFILE", ENFILE}, {"EMFILE", EMFILE}, {"ENOSPC", ENOSPC}, {"ELOOP", ELOOP},
    {"ENAMETOOLONG", ENAMETOOLONG},         {"ENOTTY", ENOTTY}, {"EOVERFLOW", EOVERFLOW},
};

static int errorOf(const char* text) {
  for (size_t i = 0; i < sizeof errorNames / sizeof errorNames[0]; ++i) {
    if (strcmp(errorNames[i].name, text) == 0) return errorNames[i].number;
  }
  return atoi(text);
}

static const char* controlPath(void) {
  static const char* path;
  static int looked;
  if (!looked) {
    path = getenv("FAILCALL_CONTROL");
    looked = 1;
  }
  return path;
}

static int sameFile(const struct statx* a, const struct statx* b) {
  return a->stx_ino == b->stx_ino && a->stx_dev_major == b->stx_dev_major && a->stx_dev_minor == b->stx_dev_minor &&
         a->stx_mtime.tv_sec == b->stx_mtime.tv_sec && a->stx_mtime.tv_nsec == b->stx_mtime.tv_nsec &&
         a->stx_size == b->stx_size;
}

// Reads the rules from the control file; counts start again.
static void reload(const char* path) {
  ruleCount = 0;
  char text[4096];
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  long got = 0;
  for (;;) {
    const long n = syscall(SYS_read, fd, text + got, sizeof text - 1 - got);
    if (n <= 0) break;
    got += n;
  }
  syscall(SYS_close, fd);
  text[got] = '\0';
  char* save = NULL;
  for (char* line = strtok_r(text, "\n", &save); line != NULL && ruleCount < maxRules;
       line = strtok_r(NULL, "\n", &save)) {
    struct rule* r = &rules[ruleCount];
    char error[32] = "";
    memset(r, 0, sizeof *r);
    r->times = 1;
    const int fields = sscanf(line, "%63s %ld %31s %ld %255s", r->function, &r->nth, error, &r->times, r->pathPart);
    if (fields < 3) continue;
    r->error = errorOf(error);
    ++ruleCount;
  }
}

static void writeHits(const char* path) {
  char hitsPath[4096];
  char text[maxRules * 24 + 1] = "";
  size_t length = 0;
  snprintf(hitsPath, sizeof hitsPath, "%s.hits", path);
  for (int i = 0; i < ruleCount; ++i) length += (size_t)snprintf(text + length, sizeof text - length, "%ld\n", rules[i].failed);
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, hitsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, length);
  syscall(SYS_close, fd);
}

static void pathOfDescriptor(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

// Whether this call is to fail, with the errno to fail it with. `path` is
// the call's path, or NULL with `fd` naming its descriptor (-1: none).
static int failure(const char* function, const char* path, int fd) {
  const char* control = controlPath();
  if (control == NULL) return 0;
  const int saved = errno;
  struct statx now;
  const int present = syscall(SYS_statx, AT_FDCWD, control, 0, STATX_INO | STATX_MTIME | STATX_SIZE, &now) == 0;
  int error = 0;
  pthread_mutex_lock(&lock);
  if (!present) {
    armed = 0;
  } else {
    if (!armed || !sameFile(&now, &armedAs)) {
      reload(control);
      armedAs = now;
      armed = 1;
    }
    char known[4096];
    for (int i = 0; i < ruleCount && error == 0; ++i) {
      struct rule* r = &rules[i];
      if (strcmp(r->function, function) != 0) continue;
      if (r->pathPart[0] != '\0') {
        if (path == NULL) {
          if (fd < 0) continue;
          pathOfDescriptor(fd, known, sizeof known);
          path = known;
        }
        if (strstr(path, r->pathPart) == NULL) continue;
      }
      const long call = ++r->seen;
      if (call >= r->nth && (r->times == 0 || call < r->nth + r->times)) {
        error = r->error;
        ++r->failed;
        writeHits(control);
      }
    }
  }
  pthread_mutex_unlock(&lock);
  errno = saved;
  return error;
}

// The next definition of `name`, the one the shim stands in front of.
#define REAL(name)                        \
  static __typeof__(name)* real = NULL;   \
  if (real == NULL) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

#define FAIL_WITH(value, name, path, fd)   \
  do {                                     \
    const int error = failure(name, path, fd); \
    if (error != 0) {                      \
      errno = error;                       \
      return value;                        \
    }                                      \
  } while (0)

static mode_t modeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  FAIL_WITH(-1, "open", path, -1);
  REAL(open);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  FAIL_WITH(-1, "open", path, -1);
  REAL(open64);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  FAIL_WITH(-1, "openat", path, -1);
  REAL(openat);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  FAIL_WITH(-1, "openat", path, -1);
  REAL(openat64);
  return real(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  FAIL_WITH(NULL, "fopen", path, -1);
  REAL(fopen);
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  FAIL_WITH(NULL, "fopen", path, -1);
  REAL(fopen64);
  return real(path, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  FAIL_WITH(-1, "read", NULL, fd);
  REAL(read);
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  FAIL_WITH(-1, "pread", NULL, fd);
  REAL(pread);
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  FAIL_WITH(-1, "pread", NULL, fd);
  REAL(pread64);
  return real(fd, buffer, size, offset);
}

int fstat(int fd, struct stat* status) {
  FAIL_WITH(-1, "fstat", NULL, fd);
  REAL(fstat);
  return real(fd, status);
}


int stat(const char* path, struct stat* status) {
  FAIL_WITH(-1, "stat", path, -1);
  REAL(stat);
  return real(path, status);
}


int stat64(const char* path, struct stat64* status) {
  FAIL_WITH(-1, "stat", path, -1);
  REAL(stat64);
  return real(path, status);
}

int fstat64(int fd, struct stat64* status) {
  FAIL_WITH(-1, "fstat", NULL, fd);
  REAL(fstat64);
  return real(fd, status);
}

int lstat64(const char* path, struct stat64* status) {
  FAIL_WITH(-1, "lstat", path, -1);
  REAL(lstat64);
  return real(path, status);
}

int fstatat64(int dir, const char* path, struct stat64* status, int flags) {
  FAIL_WITH(-1, "fstatat", path, -1);
  REAL(fstatat64);
  return real(dir, path, status, flags);
}

int access(const char* path, int mode) {
  FAIL_WITH(-1, "access", path, -1);
  REAL(access);
  return real(path, mode);
}

int eaccess(const char* path, int mode) {
  FAIL_WITH(-1, "access", path, -1);
  REAL(eaccess);
  return real(path, mode);
}

int lstat(const char* path, struct stat* status) {
  FAIL_WITH(-1, "lstat", path, -1);
  REAL(lstat);
  return real(path, status);
}


int fstatat(int dir, const char* path, struct stat* status, int flags) {
  FAIL_WITH(-1, "fstatat", path, -1);
  REAL(fstatat);
  return real(dir, path, status, flags);
}


int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* status) {
  FAIL_WITH(-1, "statx", path[0] != '\0' ? path : NULL, path[0] != '\0' ? -1 : dir);
  REAL(statx);
  return real(dir, path, flags, mask, status);
}

DIR* opendir(const char* path) {
  FAIL_WITH(NULL, "opendir", path, -1);
  REAL(opendir);
  return real(path);
}

DIR* fdopendir(int fd) {
  FAIL_WITH(NULL, "fdopendir", NULL, fd);
  REAL(fdopendir);
  return real(fd);
}

struct dirent* readdir(DIR* directory) {
  FAIL_WITH(NULL, "readdir", NULL, dirfd(directory));
  REAL(readdir);
  return real(directory);
}

struct dirent64* readdir64(DIR* directory) {
  FAIL_WITH(NULL, "readdir", NULL, dirfd(directory));
  REAL(readdir64);
  return real(directory);
}

char* realpath(const char* path, char* resolved) {
  FAIL_WITH(NULL, "realpath", path, -1);
  REAL(realpath);
  return real(path, resolved);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  FAIL_WITH(-1, "ioctl", NULL, fd);
  REAL(ioctl);
  return real(fd, request, argument);
}
