// Presentation options on Linux: the desktop model's application, which
// refuses what AppKit refuses, with the same kind of exception.
#include "desktop/presentation.h"
#include "presentation_platform.h"

namespace presentation_platform {

uint32_t options() { return static_cast<uint32_t>(desktop::presentation().options()); }

std::optional<std::string> setOptions(uint32_t options) {
  try {
    desktop::presentation().setOptions(options);
  } catch (const desktop::InvalidPresentationOptions& refused) {
    return std::string(refused.what());
  }
  return std::nullopt;
}

}  // namespace presentation_platform
