// What hiding a window from assistive technology needs of the platform: from
// a view, its window; on the window two accessibility settings and one query.
#pragma once

#include <cstdint>
#include <memory>

namespace assistive_platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual void setAccessibilityElement(bool element) = 0;
  // Sets the window's accessibility children to none.
  virtual void clearAccessibilityChildren() = 0;
  virtual bool isAccessibilityElement() const = 0;
};

// The window of the view at `viewAddress`; null when the address is no live
// view or the view is in no window.
std::unique_ptr<Window> windowOfView(uintptr_t viewAddress);

}  // namespace assistive_platform
