// Starting the engine helper and reaping it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace engine_proxy {

struct Started {
  pid_t pid = -1;
  int fd = -1;  // the host's end of the channel
};

// Starts the helper at `path` with its end of a new channel as descriptor 3;
// none, and why in `failure`, when it cannot.
std::optional<Started> startHelper(const std::string& path, std::string& failure);

// Ends the helper for good and waits for it.
void reapHelper(pid_t pid);

}  // namespace engine_proxy
