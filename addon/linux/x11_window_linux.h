// An application's own X11 window as a player's host: whether an id names
// one of this process's windows on the engine's display, and the scale the
// display's X11 applications draw at. The addon asks the display over xcb on
// a connection of its own (it never loads GTK); the engine helper checks the
// window again when it lays a view into it, since ids are reused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "player_platform.h"

namespace x11_window {

// Device pixels per device-independent pixel that X11 applications use: the
// `Xft.dpi` resource of a RESOURCE_MANAGER text divided by 96. 1 when the
// resource is absent, or not a positive number up to 960.
double scaleFromResources(std::string_view resources);

struct Window {
  uint32_t xid = 0;
  // The root window's RESOURCE_MANAGER read now.
  double scale = 1;
};

// The window `id` names when it fits in 32 bits, exists on the display in
// DISPLAY, is not a root window, and the first `_NET_WM_PID` met on the way
// from it up to the root (on it, or on an ancestor such as the top-level
// window a window manager's frame holds) is this process's id. None
// otherwise, and when no display answers.
std::optional<Window> ownWindow(uint64_t id);

// The player's host view for such a window: its whole client area, in the
// window's top-left space (flipped), measured in device-independent pixels.
// The window's size is the application's, so the view's frame is never
// converted: it is the frame laid out. Whether the window lives on is the
// engine's to see; the host itself answers as a view in a window.
class Host final : public player_platform::HostView {
 public:
  explicit Host(Window window) : window_(window) {}
  const Window& window() const { return window_; }

  bool inWindow() const override { return true; }
  bool hasSuperview() const override { return true; }
  bool isFlipped() const override { return true; }
  player_platform::Rect bounds() const override { return {}; }
  player_platform::Rect convertToSuperview(const player_platform::Rect& rect) const override { return rect; }

 private:
  Window window_;
};

}  // namespace x11_window
