// Registration on Linux: the main thread is the one whose thread id is the
// process id; the system version is the desktop model's.
#include <unistd.h>

#include "desktop/application.h"
#include "host_platform.h"

namespace host_platform {

// Asked on every call of every export, so the answer is worked out once per
// thread: the two system calls would cost more than most exports' work.
bool onMainThread() {
  thread_local const bool main = gettid() == getpid();
  return main;
}

bool systemAtLeast(int major, int minor, int patch) {
  return desktop::application().systemVersion() >= desktop::SystemVersion{major, minor, patch};
}

}  // namespace host_platform
