// Menu tracking on Linux: the desktop model's notification center posts the
// begin and end of every menu's tracking.
#include "desktop/notifications.h"
#include "menus_platform.h"

namespace menus_platform {

void observeTracking(void (*began)(), void (*ended)()) {
  auto& center = desktop::defaultCenter();
  // Any sender: the menu bar, a context menu and a pop-up menu count alike.
  center.addObserver(desktop::menuDidBeginTrackingNotification, nullptr,
                     [began](const desktop::Notification&) { began(); });
  center.addObserver(desktop::menuDidEndTrackingNotification, nullptr,
                     [ended](const desktop::Notification&) { ended(); });
}

}  // namespace menus_platform
