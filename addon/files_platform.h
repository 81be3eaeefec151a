// What the file calls need of the platform. Each routine runs on a worker
// thread, touches no JavaScript value, and is safe to run on several worker
// threads at once. Errors are positive system error numbers (errno values).
#pragma once

#include <cstdint>
#include <string>

namespace files_platform {

// Renames `source` to `destination` in one atomic step that never replaces:
// when `destination` exists, fails with EEXIST and leaves both names as they
// were. Returns 0 or the system's error number; a file system that cannot
// rename this way fails with its own error, never with a plain rename.
int32_t renameExclusive(const std::string& source, const std::string& destination);

// The status of the item at `path`, following symbolic links: 0 with
// `dataless` telling whether it is a dataless placeholder, or the system's
// error number.
int32_t datalessOf(const std::string& path, bool& dataless);

// Asks the system to start downloading the item at `path` in the background,
// without waiting for it. True when the request was accepted; false for an
// item that cannot be downloaded, for whatever reason.
bool startDownloading(const std::string& path);

}  // namespace files_platform
