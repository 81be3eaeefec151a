// File calls on Linux: renameat2 for the rename that never replaces, and the
// desktop model's cloud store for what Linux has no notion of, dataless
// placeholders and their downloads.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "desktop/cloud.h"
#include "files_platform.h"

namespace files_platform {

int32_t renameExclusive(const std::string& source, const std::string& destination) {
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

int32_t datalessOf(const std::string& path, bool& dataless) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return errno;
  // The item was there a moment ago: a path that now fails to resolve is a
  // failure to examine it, never an answer that it is local.
  return desktop::cloudStore().datalessAt(path, dataless);
}

bool startDownloading(const std::string& path) { return desktop::cloudStore().startDownloading(path); }

}  // namespace files_platform
