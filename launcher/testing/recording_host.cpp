// A host for the launcher's tests. It answers nothing and runs nothing: it
// writes what it was handed into the file named by LCTN_TEST_RECORD, as one
// JSON object, and returns the status in LCTN_TEST_HOST_STATUS (default 0).
//
//   pid          its process id (the launcher's, since no process is made)
//   count        the argument count
//   vector       the first `count` slots, strings or null
//   terminated   whether slot `count` is the null pointer
//   environment  every variable it sees
//   descriptors  every open descriptor: fd, path, access ("read", "write",
//                "readwrite") and whether it closes on exec
//   LSUIElement  the key as the main bundle's dictionary holds it: true,
//                false, or null when absent or not a boolean
#include "host_framework.h"
#include "json_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

void appendDescriptors(std::string& out) {
  out += '[';
  DIR* folder = opendir("/proc/self/fd");
  if (folder) {
    bool first = true;
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == dirfd(folder)) continue;
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length < 0) continue;
      const int status = fcntl(fd, F_GETFL);
      const int flags = fcntl(fd, F_GETFD);
      const int mode = status & O_ACCMODE;
      if (!first) out += ',';
      first = false;
      out += "{\"fd\":" + std::to_string(fd) + ",\"path\":";
      lctn::appendJson(out, target);
      out += ",\"access\":";
      out += mode == O_RDONLY ? "\"read\"" : mode == O_WRONLY ? "\"write\"" : "\"readwrite\"";
      out += ",\"closeOnExec\":";
      out += (flags & FD_CLOEXEC) ? "true" : "false";
      out += '}';
    }
    closedir(folder);
  }
  out += ']';
}

void appendEnvironment(std::string& out) {
  out += '{';
  bool first = true;
  for (char** variable = environ; variable && *variable; ++variable) {
    const std::string entry(*variable);
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (!first) out += ',';
    first = false;
    lctn::appendJson(out, entry.substr(0, equals).c_str());
    out += ':';
    lctn::appendJson(out, entry.c_str() + equals + 1);
  }
  out += '}';
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

extern "C" int ElectronMain(int argc, char** argv) {
  // The descriptors first, before this host opens anything of its own.
  std::string descriptors;
  appendDescriptors(descriptors);

  std::string record = "{\"pid\":" + std::to_string(getpid()) + ",\"count\":" + std::to_string(argc) + ",\"vector\":[";
  for (int i = 0; i < argc; ++i) {
    if (i > 0) record += ',';
    lctn::appendJson(record, argv[i]);
  }
  record += "],\"terminated\":";
  record += argc >= 0 && argv[argc] == nullptr ? "true" : "false";
  record += ",\"environment\":";
  appendEnvironment(record);
  record += ",\"descriptors\":" + descriptors + ",\"LSUIElement\":";
  const int agent = bundleInfoBoolean(bundleInfoOfMainBundle(), "LSUIElement");
  record += agent == 1 ? "true" : agent == 0 ? "false" : "null";
  record += "}\n";

  const char* path = std::getenv("LCTN_TEST_RECORD");
  if (!path) return 100;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 101;
  const bool written = writeAll(fd, record);
  if (close(fd) != 0 || !written) return 102;

  const char* status = std::getenv("LCTN_TEST_HOST_STATUS");
  return status ? std::atoi(status) : 0;
}
