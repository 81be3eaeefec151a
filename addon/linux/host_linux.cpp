// Registration on Linux: the main thread is the one whose thread id is the
// process id; the system version is the desktop model's.
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "desktop/application.h"
#include "host_platform.h"

namespace host_platform {

// Asked on every call of every export, where the two system calls would cost
// more than most exports' work: once the main thread (the one whose id is the
// process id) has been seen, the answer is a comparison with its handle. A
// plain word rather than a thread-local: thread-locals of a library loaded at
// run time are what the leak checker's thread walk cannot read reliably.
namespace {
std::atomic<bool> mainThreadKnown{false};
std::atomic<pthread_t> mainThread{};
}  // namespace

bool onMainThread() {
  const pthread_t self = pthread_self();
  if (mainThreadKnown.load(std::memory_order_acquire)) return pthread_equal(mainThread.load(std::memory_order_relaxed), self);
  if (gettid() != getpid()) return false;
  mainThread.store(self, std::memory_order_relaxed);
  mainThreadKnown.store(true, std::memory_order_release);
  return true;
}

bool systemAtLeast(int major, int minor, int patch) {
  return desktop::application().systemVersion() >= desktop::SystemVersion{major, minor, patch};
}

bool windowIdHandles() { return true; }

}  // namespace host_platform
