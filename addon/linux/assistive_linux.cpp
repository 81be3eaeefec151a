// Accessibility on Linux: the desktop model's windows. A handle is looked up
// in the registry of live views before anything is touched, so a stale or
// forged address finds no window.
#include "assistive_platform.h"
#include "desktop/view.h"

namespace assistive_platform {

namespace {

class ModelWindow final : public Window {
 public:
  explicit ModelWindow(std::shared_ptr<desktop::Window> window) : window_(std::move(window)) {}
  void setAccessibilityElement(bool element) override { window_->setAccessibilityElement(element); }
  void clearAccessibilityChildren() override { window_->setAccessibilityChildren({}); }
  bool isAccessibilityElement() const override { return window_->isAccessibilityElement(); }

 private:
  std::shared_ptr<desktop::Window> window_;
};

}  // namespace

std::unique_ptr<Window> windowOfView(uintptr_t viewAddress) {
  auto view = desktop::View::live(viewAddress);
  if (!view) return nullptr;
  auto window = view->window();
  if (!window) return nullptr;
  return std::make_unique<ModelWindow>(std::move(window));
}

}  // namespace assistive_platform
