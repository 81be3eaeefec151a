// The helper's real windows, one for each open model window that needs
// one: asked for the first time a view is placed in it, closed once the
// model window has closed or gone. Nothing here waits for the helper but
// the test kit's question for a window's X11 id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/view.h"

namespace engine_proxy {

// The channel's id of the real window that shows `window`, asked of the
// helper now when it has none (the helper makes it before it reads what is
// sent next, so a view can be placed there at once); none when the window
// is closed, the helper cannot run, or it could not make the window.
std::optional<uint32_t> realWindow(const std::shared_ptr<desktop::Window>& window);

// The helper's answer to a request for a real window.
void windowOpened(uint32_t window, uint32_t xid);

// The X11 window id that shows `window`, made now when it has none; waits
// for the helper's answer when it has not come yet (the test kit's need
// only). None when the window is closed or the helper cannot make one.
std::optional<uint32_t> windowFor(const std::shared_ptr<desktop::Window>& window);

// The model window with this id has closed: its real window goes now, not
// when some later call sweeps it.
void windowClosed(uint64_t windowId);

// The helper ended, or the channel closed: its windows are gone.
void forgetWindows();

}  // namespace engine_proxy
