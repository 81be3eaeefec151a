// Reading the files the picture-app units look at, with close-on-exec
// descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apps_linux {

// Icons and theme descriptions larger than this are not read: no icon of a
// sane theme comes near it, and a stray huge file must not cost the call.
constexpr size_t fileLimit = 16 * 1024 * 1024;

inline std::optional<std::string> readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) <= fileLimit) {
    std::string bytes;
    char chunk[65536];
    bool complete = true;
    for (;;) {
      const ssize_t count = read(fd, chunk, sizeof chunk);
      if (count == 0) break;
      if (count < 0) {
        complete = false;
        break;
      }
      bytes.append(chunk, static_cast<size_t>(count));
      if (bytes.size() > fileLimit) {
        complete = false;
        break;
      }
    }
    if (complete) contents = std::move(bytes);
  }
  close(fd);
  return contents;
}

inline bool isRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());  // close-on-exec, as glibc opens it
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(directory);
  return names;
}

}  // namespace apps_linux
