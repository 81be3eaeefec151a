// What registration needs of the platform.
#pragma once

namespace host_platform {

// Whether the caller runs on the process's main thread, the one that owns the
// user-interface run loop.
bool onMainThread();

// Whether the system is at least the given version (major.minor.patch).
bool systemAtLeast(int major, int minor, int patch);

}  // namespace host_platform
