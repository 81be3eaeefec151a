/*
 * Checks a set of presentation option bits against a fixed order of rules and stores the set only
 * if it breaks none of them. setOptions asks presentationRefusal first and turns a reason into an
 * exception. The first broken rule decides the reason, so reordering the checks changes the
 * reported text.
 */
#include "desktop/presentation.h"

namespace desktop {

namespace {

using namespace presentation_option;

bool any(uint64_t options, uint64_t bits) { return (options & bits) != 0; }
// True only when every bit is present: for bits 3, options 3 passes but options 1 does not.
bool all(uint64_t options, uint64_t bits) { return (options & bits) == bits; }

// The switches that only make sense while the Dock is out of the user's
// reach, in the order their reasons are reported.
struct Switch {
  uint64_t bit;
  const char* name;
};
constexpr Switch dockBoundSwitches[] = {
    {disableProcessSwitching, "NSApplicationPresentationDisableProcessSwitching"},
    {disableForceQuit, "NSApplicationPresentationDisableForceQuit"},
    {disableSessionTermination, "NSApplicationPresentationDisableSessionTermination"},
    {disableMenuBarTransparency, "NSApplicationPresentationDisableMenuBarTransparency"},
};

}  // namespace

std::optional<std::string> presentationRefusal(uint64_t options) {
  if (all(options, autoHideDock | hideDock))
    return "NSApplicationPresentationAutoHideDock and NSApplicationPresentationHideDock are mutually exclusive";
  if (all(options, autoHideMenuBar | hideMenuBar))
    return "NSApplicationPresentationAutoHideMenuBar and NSApplicationPresentationHideMenuBar are mutually exclusive";
  // Auto-hiding the Dock is not enough here: 8 | 2 = 10 is accepted, while 8 | 1 = 9 is refused.
  if (any(options, hideMenuBar) && !any(options, hideDock))
    return "NSApplicationPresentationHideMenuBar requires NSApplicationPresentationHideDock";
  const bool dockAway = any(options, hideDock | autoHideDock);
  if (any(options, autoHideMenuBar) && !dockAway)
    return "NSApplicationPresentationAutoHideMenuBar requires NSApplicationPresentationHideDock or "
           "NSApplicationPresentationAutoHideDock";
  // With several switches set and no Dock option, the table's order picks the one named: 32 | 64 =
  // 96 reports process switching.
  for (const Switch& s : dockBoundSwitches) {
    if (any(options, s.bit) && !dockAway)
      return std::string(s.name) +
             " requires NSApplicationPresentationHideDock or NSApplicationPresentationAutoHideDock";
  }
  // Both other bits are needed: 2048 | 1024 = 3072 is refused, while 3072 | 4 | 1 = 3077 passes,
  // its last bit meeting the Dock rule above.
  if (any(options, autoHideToolbar) && !all(options, fullScreen | autoHideMenuBar))
    return "NSApplicationPresentationAutoHideToolbar requires NSApplicationPresentationFullScreen and "
           "NSApplicationPresentationAutoHideMenuBar";
  return std::nullopt;
}

void Presentation::setOptions(uint64_t options) {
  // Checked before the assignment, so a throw leaves the previous options in place.
  if (auto reason = presentationRefusal(options)) throw InvalidPresentationOptions(*reason);
  options_ = options;
}

Presentation& presentation() {
  static Presentation* const instance = new Presentation;
  return *instance;
}

}  // namespace desktop
