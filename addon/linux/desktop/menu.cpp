/*
 * Keeps the main menu in one heap-allocated slot that setMainMenu replaces and mainMenu copies
 * out, null until first set.
 */
#include "desktop/menu.h"

namespace desktop {

namespace {
std::shared_ptr<const Menu>& mainMenuSlot() {
  static auto* const slot = new std::shared_ptr<const Menu>;
  return *slot;
}
}  // namespace

std::shared_ptr<const Menu> mainMenu() { return mainMenuSlot(); }

void setMainMenu(std::shared_ptr<const Menu> menu) { mainMenuSlot() = std::move(menu); }

}  // namespace desktop
