// Whose an X11 window is, by the rule both ends of the channel apply before
// a view is laid into an application's own window: the addon when `create`
// is called, the helper again as it reparents. Each side reads the display
// its own way (xcb in the addon, Xlib under a server grab in the helper);
// the walk itself is this one.
#pragma once

#include <cstdint>
#include <optional>

namespace window_owner {

// A window manager's frames nest a few levels at most; a longer chain is
// not walked to its end.
constexpr int deepest = 32;

// What one window says of its owner.
struct Mark {
  bool exists = false;
  // Its `_NET_WM_PID`, when it carries one as a single 32-bit cardinal.
  std::optional<uint32_t> pid;
};

// Whether `window` is `owner`'s: the first `_NET_WM_PID` met from the window
// up towards the root (on the window itself, or on the top-level window a
// window manager's frame holds) is `owner`. A window that does not exist,
// or a chain that reaches the root (or breaks) with no mark, is no one's.
// `markOf(window)` gives a window's Mark; `parentOf(window)` its parent, or
// none when it is a child of the root or cannot be asked. The caller has
// refused the root itself.
template <class MarkOf, class ParentOf>
bool ownedBy(uint32_t window, uint32_t owner, MarkOf markOf, ParentOf parentOf) {
  for (int depth = 0; depth < deepest; ++depth) {
    const Mark mark = markOf(window);
    if (!mark.exists) return false;
    if (mark.pid) return *mark.pid == owner;
    const std::optional<uint32_t> parent = parentOf(window);
    if (!parent) return false;
    window = *parent;
  }
  return false;
}

}  // namespace window_owner
