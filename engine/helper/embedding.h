// A web view laid into an application's own X11 window (one the host
// process made, such as an Electron BrowserWindow): the view gets a
// borderless window of its own whose X window becomes a child of the
// application's, so the X server moves and clips it with that window.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "views.h"

namespace helper {

struct PixelFrame {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};

// Lays the view into the X11 window `xid` at `frame` (device pixels, in the
// window's top-left space), or moves it there when it is in it already.
// Only a window that exists and whose `_NET_WM_PID` (its own, or the first
// an ancestor below the root carries) is `owner` is taken, checked with the
// server grabbed so that the window cannot change hands in between; false
// otherwise, and the view is then in no window.
bool embed(View* view, uint32_t xid, pid_t owner, const PixelFrame& frame);

// Takes the view out of the application's window it is in, if any; the
// view itself lives on.
void unembed(View* view);

// Whether the view shows there, and whether clicks pass through it to the
// application's window. Both are shapes, never unmapping: a page that is
// not mapped pauses its video.
void lookEmbedded(View* view, bool shown, bool passThrough);

// Runs `gone(view)` on a later turn once the application's window a view
// is in has been destroyed, never twice for one embedding.
void onHostGone(void (*gone)(uint32_t view));

// An X error no longer ends the helper from now on: the application's
// windows, and the views in them, vanish whenever the application destroys
// them, and requests already sent for them then fail.
void tolerateVanishedWindows();

}  // namespace helper
