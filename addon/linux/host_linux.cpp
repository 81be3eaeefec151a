// Registration on Linux: the main thread is the one whose thread id is the
// process id; the system version is the desktop model's.
#include <unistd.h>

#include "desktop/application.h"
#include "host_platform.h"

namespace host_platform {

bool onMainThread() { return gettid() == getpid(); }

bool systemAtLeast(int major, int minor, int patch) {
  return desktop::application().systemVersion() >= desktop::SystemVersion{major, minor, patch};
}

}  // namespace host_platform
