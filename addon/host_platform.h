// What registration needs of the platform.
#pragma once

namespace host_platform {

// Whether the caller runs on the process's main thread, the one that owns the
// user-interface run loop.
bool onMainThread();

// Whether the system is at least the given version (major.minor.patch).
bool systemAtLeast(int major, int minor, int patch);

// Whether a window handle may also be the window system's own id of a
// window, as 4 bytes (an unsigned 32-bit id) or as 8 bytes that name no view:
// on Linux an X11 window id, which an Electron application's
// `getNativeWindowHandle()` gives.
bool windowIdHandles();

}  // namespace host_platform
