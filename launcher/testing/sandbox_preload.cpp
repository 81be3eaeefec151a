// Preloaded into lctn by its tests (LD_PRELOAD). It supplies the sandbox
// check the launcher looks for at run time, answering per service name as
// the test says, and lets a test watch, or make fail, the few calls whose
// effect it cannot see from outside. Every call it serves is appended, one
// JSON object a line, to the file named by LCTN_TEST_LOG.
//
//   LCTN_TEST_SANDBOX            "name=answer,name=answer": what the check
//                                answers for each name (others: 0, allowed)
//   LCTN_TEST_FAIL_CALLOC_SLOTS  n: calloc of n pointer-sized slots fails
//   LCTN_TEST_FAIL_NEW_AFTER_SLOTS
//                                n: once calloc of n pointer-sized slots has
//                                been served, every operator new fails
//
// Opens of "/dev/null" are logged and passed on unchanged. Built a second
// time with LCTN_TEST_WITHOUT_NO_REPORT, it offers the check without the
// system's no-report flag.
#include "json_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#define LCTN_TEST_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {

// Opened and closed around each line: with standard descriptors closed, a
// descriptor kept open here would fill a slot the launcher must fill.
void log(const std::string& line) {
  const char* path = std::getenv("LCTN_TEST_LOG");
  if (!path) return;
  const int fd = openat(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  const ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

int answerFor(const char* name) {
  const char* spec = std::getenv("LCTN_TEST_SANDBOX");
  if (!spec || !name) return 0;
  const size_t length = std::strlen(name);
  for (const char* entry = spec; *entry;) {
    const char* end = std::strchr(entry, ',');
    if (!end) end = entry + std::strlen(entry);
    if (static_cast<size_t>(end - entry) > length && std::strncmp(entry, name, length) == 0 && entry[length] == '=')
      return std::atoi(entry + length + 1);
    entry = *end ? end + 1 : end;
  }
  return 0;
}

int openLogged(const char* path, int flags, va_list rest) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(rest, int));
  const int fd = openat(AT_FDCWD, path, flags, mode);
  if (path && std::strcmp(path, "/dev/null") == 0) {
    const int saved = errno;
    std::string line = "{\"call\":\"open\",\"path\":";
    lctn::appendJson(line, path);
    line += ",\"flags\":" + std::to_string(flags) + ",\"fd\":" + std::to_string(fd) + "}";
    log(line);
    errno = saved;
  }
  return fd;
}

}  // namespace

#ifndef LCTN_TEST_WITHOUT_NO_REPORT
LCTN_TEST_EXPORT const int SANDBOX_CHECK_NO_REPORT = 0x40000000;
#endif

LCTN_TEST_EXPORT int sandbox_check(pid_t pid, const char* operation, int type, ...) {
  va_list rest;
  va_start(rest, type);
  const char* name = va_arg(rest, const char*);
  va_end(rest);
  const int answer = answerFor(name);
  std::string line = "{\"call\":\"sandbox_check\",\"pid\":" + std::to_string(pid) + ",\"operation\":";
  lctn::appendJson(line, operation);
  line += ",\"flags\":" + std::to_string(type) + ",\"name\":";
  lctn::appendJson(line, name);
  line += ",\"answer\":" + std::to_string(answer) + "}";
  log(line);
  return answer;
}

LCTN_TEST_EXPORT int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openLogged(path, flags, rest);
  va_end(rest);
  return fd;
}

LCTN_TEST_EXPORT int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openLogged(path, flags, rest);
  va_end(rest);
  return fd;
}

namespace {
bool newFails = false;

bool isSlots(const char* variable, size_t count, size_t size) {
  // getenv allocates nothing, so this is safe however early calloc runs.
  const char* slots = std::getenv(variable);
  return slots && size == sizeof(void*) && count == std::strtoull(slots, nullptr, 10);
}
}  // namespace

LCTN_TEST_EXPORT void* calloc(size_t count, size_t size) {
  if (isSlots("LCTN_TEST_FAIL_CALLOC_SLOTS", count, size)) {
    log("{\"call\":\"calloc\",\"slots\":" + std::to_string(count) + ",\"failed\":true}");
    errno = ENOMEM;
    return nullptr;
  }
  if (isSlots("LCTN_TEST_FAIL_NEW_AFTER_SLOTS", count, size)) newFails = true;
  return __libc_calloc(count, size);
}

// The form that strings and map nodes allocate with.
__attribute__((visibility("default"))) void* operator new(size_t size) {
  if (newFails) {
    // The line is written with the failing flag lowered: writing it allocates.
    newFails = false;
    log("{\"call\":\"operator new\",\"failed\":true}");
    newFails = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
