// The application's presentation options as the desktop model holds them:
// AppKit's NSApplicationPresentationOptions bits, kept exactly as set, and the
// combinations AppKit refuses, each with a reason that names the broken rule.
//
// Used on the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace desktop {

// AppKit's bit values, so that a number set from JavaScript means here what
// it means there.
namespace presentation_option {
inline constexpr uint64_t autoHideDock = 1u << 0;
inline constexpr uint64_t hideDock = 1u << 1;
inline constexpr uint64_t autoHideMenuBar = 1u << 2;
inline constexpr uint64_t hideMenuBar = 1u << 3;
inline constexpr uint64_t disableAppleMenu = 1u << 4;
inline constexpr uint64_t disableProcessSwitching = 1u << 5;
inline constexpr uint64_t disableForceQuit = 1u << 6;
inline constexpr uint64_t disableSessionTermination = 1u << 7;
inline constexpr uint64_t disableHideApplication = 1u << 8;
inline constexpr uint64_t disableMenuBarTransparency = 1u << 9;
inline constexpr uint64_t fullScreen = 1u << 10;
inline constexpr uint64_t autoHideToolbar = 1u << 11;
inline constexpr uint64_t disableCursorLocationAssistance = 1u << 12;
}  // namespace presentation_option

// What AppKit raises (NSInvalidArgumentException) for a combination it
// refuses; what() is the reason text.
class InvalidPresentationOptions : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The reason AppKit would give for refusing `options`, or none when it takes
// them. Bits AppKit gives no rule for are taken as they are.
std::optional<std::string> presentationRefusal(uint64_t options);

class Presentation {
 public:
  // NSUInteger wide, as AppKit holds them.
  uint64_t options() const { return options_; }
  // Throws InvalidPresentationOptions, changing nothing, for a refused
  // combination.
  void setOptions(uint64_t options);

 private:
  uint64_t options_ = 0;  // NSApplicationPresentationDefault
};

// The presentation options of the one application of the process. Never
// destroyed.
Presentation& presentation();

}  // namespace desktop
