// A preloaded library that makes one chosen library call fail, for tests of
// what the addon does when the system says no.
//
// FAILCALL_CONTROL names a control file. While it is absent every call goes
// through untouched; while it exists each line arms one rule:
//
//   <function> <n> <errno> [<times> [<path part> [<caller> [armer]]]]
//
// The n-th call of <function> (counted from 1, from the moment the file
// appeared or last changed) and the <times> - 1 after it fail with <errno>
// (a name such as EMFILE, or a number; 0 only counts, never fails); <times>
// 0 fails every call from the n-th on. With <path part> (other than "*"),
// only calls whose path (or, for a call on a descriptor or a directory
// stream, the path the descriptor has) contains it are counted. With
// <caller>, only calls made, at any depth, from code of a library whose file
// name contains it are counted: "stageglass" picks the addon's own calls on
// whatever thread they run, and never the runtime's own; with "armer" after
// it, only those made on the thread that armed the rules (the first call
// after the file appeared or changed). The file is looked
// at on every call, so a test arms and disarms by writing it (atomically:
// write elsewhere, then rename) and removing it. Each rule's count of calls
// that failed, and of the calls it counted, is written to FAILCALL_CONTROL
// with ".hits" appended ("<failed> <counted>" a line), for the test to check
// that the failure happened at all.
//
// The allocation calls (malloc, calloc, realloc) look at the control file
// only while their rules are armed: they are armed by the next call of
// another function the shim stands in front of (failcall.js makes one on
// the control file itself, which no rule counts).
//
// With FAILCALL_CRASH naming a file, a fatal signal writes there the
// signal, the library and offset of the instruction it stopped at, and the
// libraries of the stack it stopped in, then ends the process as the
// signal would have.
//
// With FAILCALL_OWN_PROCESS set, the shim stays in this process alone: it
// takes itself out of LD_PRELOAD, and the variables that set it up out of
// the environment, before anything runs, so that the processes this one
// starts (a web engine's own children, say) run without it.
//
// The shim's own file work uses raw system calls, so it never counts itself.
#define _GNU_SOURCE
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { maxRules = 40, maxText = 256, maxFrames = 64 };

struct rule {
  char function[64];
  long nth;
  long times;
  int error;
  char pathPart[maxText];
  char caller[maxText];
  int armerOnly;
  long seen;    // matching calls since armed
  long failed;  // calls made to fail
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct rule rules[maxRules];
static int ruleCount;
static struct statx armedAs;  // the control file the rules were read from
static int armed;
static pid_t armer;  // the thread that made the call that read the rules
static int allocationRules;  // whether the armed rules name an allocation call
static __thread int inShim;  // this thread is inside the shim: its own calls go through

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

// Copied once: the environment may lose the variable (FAILCALL_OWN_PROCESS).
static const char* controlPath(void) {
  static char copy[4096];
  static const char* path;
  static int looked;
  if (!looked) {
    const char* named = getenv("FAILCALL_CONTROL");
    if (named != NULL && strlen(named) < sizeof copy) path = strcpy(copy, named);
    looked = 1;
  }
  return path;
}

static int sameFile(const struct statx* a, const struct statx* b) {
  return a->stx_ino == b->stx_ino && a->stx_dev_major == b->stx_dev_major && a->stx_dev_minor == b->stx_dev_minor &&
         a->stx_mtime.tv_sec == b->stx_mtime.tv_sec && a->stx_mtime.tv_nsec == b->stx_mtime.tv_nsec &&
         a->stx_size == b->stx_size;
}

static const char* baseName(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash != NULL ? slash + 1 : file;
}

// Where the code of the libraries a rule's caller names lies: the ranges of
// /proc/self/maps whose file's name holds the part, read (with raw system
// calls, so with no lock of the loader's) when the rules are read. Only
// libraries loaded by then count.
enum { maxRanges = 64 };
struct ranges {
  int count;
  uintptr_t start[maxRanges];
  uintptr_t end[maxRanges];
};
static struct ranges callerRanges[maxRules];
static char mapsText[8 << 20];

// Reads the file at `path` into `text` (at most `size` - 1 bytes) with raw
// system calls, ended by a NUL; false when it cannot be opened.
static int readRaw(const char* path, char* text, size_t size) {
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < size - 1) {
    const long n = syscall(SYS_read, fd, text + got, size - 1 - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  syscall(SYS_close, fd);
  text[got] = '\0';
  return 1;
}

static void findRanges(const char* part, struct ranges* out) {
  out->count = 0;
  if (!readRaw("/proc/self/maps", mapsText, sizeof mapsText)) return;
  char* save = NULL;
  for (char* line = strtok_r(mapsText, "\n", &save); line != NULL && out->count < maxRanges;
       line = strtok_r(NULL, "\n", &save)) {
    const char* file = strchr(line, '/');
    if (file == NULL || strstr(baseName(file), part) == NULL) continue;
    unsigned long start = 0, end = 0;
    if (sscanf(line, "%lx-%lx", &start, &end) != 2) continue;
    out->start[out->count] = start;
    out->end[out->count] = end;
    ++out->count;
  }
}

// Reads the rules from the control file; counts start again.
static void reload(const char* path) {
  ruleCount = 0;
  char text[4096];
  if (!readRaw(path, text, sizeof text)) return;
  char* save = NULL;
  for (char* line = strtok_r(text, "\n", &save); line != NULL && ruleCount < maxRules;
       line = strtok_r(NULL, "\n", &save)) {
    struct rule* r = &rules[ruleCount];
    char error[32] = "";
    memset(r, 0, sizeof *r);
    r->times = 1;
    char thread[16] = "";
    const int fields = sscanf(line, "%63s %ld %31s %ld %255s %255s %15s", r->function, &r->nth, error, &r->times,
                              r->pathPart, r->caller, thread);
    if (fields < 3) continue;
    r->armerOnly = strcmp(thread, "armer") == 0;
    if (strcmp(r->pathPart, "*") == 0) r->pathPart[0] = '\0';
    r->error = errorOf(error);
    ++ruleCount;
  }
  for (int i = 0; i < ruleCount; ++i) {
    if (rules[i].caller[0] != '\0') findRanges(rules[i].caller, &callerRanges[i]);
  }
  allocationRules = 0;
  for (int i = 0; i < ruleCount; ++i) {
    const char* name = rules[i].function;
    if (strcmp(name, "malloc") == 0 || strcmp(name, "calloc") == 0 || strcmp(name, "realloc") == 0) allocationRules = 1;
  }
}

// The counts file, mapped while the rules are armed, so that each count is
// kept current without a system call: one line per rule, of fixed width.
enum { hitsLine = 42 };
static char* hitsMap;
static size_t hitsSize;

static void mapHits(const char* path) {
  if (hitsMap != NULL) syscall(SYS_munmap, hitsMap, hitsSize);
  hitsMap = NULL;
  char hitsPath[4096];
  snprintf(hitsPath, sizeof hitsPath, "%s.hits", path);
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, hitsPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  hitsSize = (size_t)(ruleCount > 0 ? ruleCount : 1) * hitsLine;
  if (syscall(SYS_ftruncate, fd, (long)hitsSize) == 0) {
    void* map = (void*)syscall(SYS_mmap, NULL, hitsSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) hitsMap = map;
  }
  syscall(SYS_close, fd);
}

static void writeHits(int i) {
  if (hitsMap == NULL || i >= ruleCount) return;
  char line[hitsLine + 1];
  snprintf(line, sizeof line, "%20ld %20ld\n", rules[i].failed, rules[i].seen);
  memcpy(hitsMap + (size_t)i * hitsLine, line, hitsLine);
}

// Notes, in <control>.where, the stack a call was made to fail from, one
// frame a line, innermost first, as "<library>+0x<offset> <symbol>" (the
// symbol only where the library exports one): which code met the failure.
static void writeWhere(const char* control) {
  char wherePath[4096];
  snprintf(wherePath, sizeof wherePath, "%s.where", control);
  void* frames[maxFrames];
  const int count = backtrace(frames, maxFrames);
  char text[maxFrames * 256] = "";
  size_t length = 0;
  for (int i = 2; i < count && length < sizeof text - 260; ++i) {
    Dl_info frame;
    const int found = dladdr(frames[i], &frame);
    length += (size_t)snprintf(text + length, sizeof text - length, "%.120s+0x%lx %.120s\n",
                               found && frame.dli_fname ? frame.dli_fname : "?",
                               found ? (unsigned long)((char*)frames[i] - (char*)frame.dli_fbase) : 0UL,
                               found && frame.dli_sname ? frame.dli_sname : "");
  }
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, wherePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, length);
  syscall(SYS_write, fd, "\n", 1);
  syscall(SYS_close, fd);
}

static void pathOfDescriptor(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

// Whether code in `where` is on this thread's stack. Asked outside the lock.
static int calledFrom(const struct ranges* where) {
  void* frames[maxFrames];
  const int count = backtrace(frames, maxFrames);
  for (int i = 1; i < count; ++i) {
    const uintptr_t at = (uintptr_t)frames[i];
    for (int k = 0; k < where->count; ++k) {
      if (at >= where->start[k] && at < where->end[k]) return 1;
    }
  }
  return 0;
}

// Whether a rule for `function` with a caller is armed, and where its
// caller's code lies.
static int callerWanted(const char* function, struct ranges* where) {
  int wanted = 0;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < ruleCount && armed; ++i) {
    if (strcmp(rules[i].function, function) == 0 && rules[i].caller[0] != '\0') {
      *where = callerRanges[i];
      wanted = 1;
      break;
    }
  }
  pthread_mutex_unlock(&lock);
  return wanted;
}

// Whether this call is to fail, with the errno to fail it with. `path` is
// the call's path, or NULL with `fd` naming its descriptor (-1: none).
static void catchCrashes(void);

static int failure(const char* function, const char* path, int fd) {
  const char* control = controlPath();
  if (control == NULL || inShim) return 0;
  const int saved = errno;
  inShim = 1;
  struct statx now;
  const int present = syscall(SYS_statx, AT_FDCWD, control, 0, STATX_INO | STATX_MTIME | STATX_SIZE, &now) == 0;
  int error = 0;
  pthread_mutex_lock(&lock);
  if (!present) {
    armed = 0;
    allocationRules = 0;
  } else {
    if (!armed || !sameFile(&now, &armedAs)) {
      reload(control);
      catchCrashes();
      mapHits(control);
      for (int i = 0; i < ruleCount; ++i) writeHits(i);
      armedAs = now;
      armed = 1;
      armer = (pid_t)syscall(SYS_gettid);
    }
  }
  pthread_mutex_unlock(&lock);
  // The control file's own calls (failcall.js arms through one) never count.
  int fromCaller = -1;  // not yet looked at
  static __thread struct ranges where;
  if (present && !(path != NULL && strcmp(path, control) == 0) && callerWanted(function, &where)) {
    fromCaller = calledFrom(&where);
  }
  pthread_mutex_lock(&lock);
  if (present && armed && !(path != NULL && strcmp(path, control) == 0)) {
    char known[4096];
    for (int i = 0; i < ruleCount && error == 0; ++i) {
      struct rule* r = &rules[i];
      if (strcmp(r->function, function) != 0) continue;
      if (r->caller[0] != '\0' && fromCaller != 1) continue;
      if (r->armerOnly && (pid_t)syscall(SYS_gettid) != armer) continue;
      if (r->pathPart[0] != '\0') {
        if (path == NULL) {
          if (fd < 0) continue;
          pathOfDescriptor(fd, known, sizeof known);
          path = known;
        }
        if (strstr(path, r->pathPart) == NULL) continue;
      }
      const long call = ++r->seen;
      if (call >= r->nth && (r->times == 0 || call < r->nth + r->times) && r->error != 0) {
        error = r->error;
        ++r->failed;
      }
      writeHits(i);
    }
  }
  pthread_mutex_unlock(&lock);
  if (error != 0) writeWhere(control);
  inShim = 0;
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

int inotify_init(void) {
  FAIL_WITH(-1, "inotify_init", NULL, -1);
  REAL(inotify_init);
  return real();
}

int inotify_init1(int flags) {
  FAIL_WITH(-1, "inotify_init1", NULL, -1);
  REAL(inotify_init1);
  return real(flags);
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  FAIL_WITH(-1, "inotify_add_watch", path, -1);
  REAL(inotify_add_watch);
  return real(fd, path, mask);
}

// Only maps of a file count: anonymous memory is the runtime's own.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (fd >= 0 && (flags & MAP_ANONYMOUS) == 0) FAIL_WITH(MAP_FAILED, "mmap", NULL, fd);
  REAL(mmap);
  return real(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (fd >= 0 && (flags & MAP_ANONYMOUS) == 0) FAIL_WITH(MAP_FAILED, "mmap", NULL, fd);
  REAL(mmap64);
  return real(address, length, protection, flags, fd, offset);
}

// The allocator itself: glibc's own entry points, which need no lookup (a
// lookup would allocate).
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static int allocationFails(const char* function) {
  if (!__atomic_load_n(&allocationRules, __ATOMIC_RELAXED) || inShim) return 0;
  return failure(function, NULL, -1);
}

void* malloc(size_t size) {
  const int error = allocationFails("malloc");
  if (error != 0) {
    errno = error;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  const int error = allocationFails("calloc");
  if (error != 0) {
    errno = error;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  const int error = allocationFails("realloc");
  if (error != 0) {
    errno = error;
    return NULL;
  }
  return __libc_realloc(block, size);
}

// ---------------------------------------------------------------------------
// Where a crash happened.

static char crashPath[4096];

static void writeText(int fd, const char* text) { syscall(SYS_write, fd, text, strlen(text)); }

static void noteCrash(int signal, siginfo_t* info, void* context) {
  (void)info;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[8192];
    void* pc = (void*)((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP];
    Dl_info where;
    const int known = dladdr(pc, &where);
    snprintf(line, sizeof line, "signal %d\nat %s+0x%lx %s\n", signal, known && where.dli_fname ? where.dli_fname : "?",
             known ? (unsigned long)((char*)pc - (char*)where.dli_fbase) : 0UL,
             known && where.dli_sname ? where.dli_sname : "");
    writeText(fd, line);
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    for (int i = 0; i < count; ++i) {
      Dl_info frame;
      const int found = dladdr(frames[i], &frame);
      snprintf(line, sizeof line, "frame %s+0x%lx %s\n", found && frame.dli_fname ? frame.dli_fname : "?",
               found ? (unsigned long)((char*)frames[i] - (char*)frame.dli_fbase) : 0UL,
               found && frame.dli_sname ? frame.dli_sname : "");
      writeText(fd, line);
    }
    syscall(SYS_close, fd);
  }
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, NULL);
  raise(signal);
}

// The runtime sets handlers of its own for some of these signals once it
// runs (a fault handler for WebAssembly's bounds checks among them), so the
// shim's are set again each time rules are armed.
static void catchCrashes(void) {
  if (crashPath[0] == '\0') return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = noteCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  const int fatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
  for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i) sigaction(fatal[i], &action, NULL);
}

// Takes this library's entry out of LD_PRELOAD (whose entries are split by
// colons or spaces), and every FAILCALL_ variable out of the environment.
static void keepToThisProcess(void) {
  Dl_info self;
  const char* preload = getenv("LD_PRELOAD");
  if (preload != NULL && dladdr((void*)&keepToThisProcess, &self) != 0 && self.dli_fname != NULL) {
    static char kept[4096];
    size_t length = 0;
    const char* at = preload;
    while (*at != '\0') {
      const size_t size = strcspn(at, ": ");
      if (size > 0 && !(strncmp(at, self.dli_fname, size) == 0 && self.dli_fname[size] == '\0') &&
          length + size + 2 < sizeof kept) {
        if (length > 0) kept[length++] = ':';
        memcpy(kept + length, at, size);
        length += size;
      }
      at += size;
      if (*at != '\0') ++at;
    }
    kept[length] = '\0';
    if (length > 0) setenv("LD_PRELOAD", kept, 1);
    else unsetenv("LD_PRELOAD");
  }
  const char* names[] = {"FAILCALL_CONTROL", "FAILCALL_CRASH", "FAILCALL_HELPER", "FAILCALL_OWN_PROCESS"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) unsetenv(names[i]);
}

// A fork while another thread holds the lock would leave the child waiting
// on it for good (GLib's spawning opens /dev/null between fork and exec):
// the lock is taken across the fork, and each side lets it go after (the
// child's one thread is the one that took it).
static void beforeFork(void) { pthread_mutex_lock(&lock); }
static void afterFork(void) { pthread_mutex_unlock(&lock); }

__attribute__((constructor)) static void startShim(void) {
  if (getenv("FAILCALL_CONTROL") == NULL) return;
  pthread_atfork(beforeFork, afterFork, afterFork);
  // Read before the environment may lose them.
  controlPath();
  const char* crash = getenv("FAILCALL_CRASH");
  if (crash != NULL && strlen(crash) < sizeof crashPath) strcpy(crashPath, crash);
  if (getenv("FAILCALL_OWN_PROCESS") != NULL) keepToThisProcess();
  // The first stack walk loads the unwinder, which allocates: done here, so
  // that no walk inside an allocation does.
  void* frames[4];
  inShim = 1;
  backtrace(frames, 4);
  inShim = 0;
  catchCrashes();
}
