// The helper's real windows, one for each open model window that needs
// one: made the first time it is needed, closed once the model window has
// closed or gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/view.h"

namespace engine_proxy {

// The X11 window id that shows `window`, made now when it has none; none
// when the window is closed or the helper cannot make one.
std::optional<uint32_t> windowFor(const std::shared_ptr<desktop::Window>& window);

// The model window with this id has closed: its real window goes now, not
// when some later call sweeps it.
void windowClosed(uint64_t windowId);

// The helper ended, or the channel closed: its windows are gone.
void forgetWindows();

}  // namespace engine_proxy
