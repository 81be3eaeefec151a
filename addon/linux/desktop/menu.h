// The application's menus as the desktop model holds them, after AppKit's:
// a menu is a list of items; an item has a title and either a submenu or a
// key equivalent with the modifier flags drawn beside it.
//
// A menu is immutable once built: changing the main menu means setting a new
// one, so a walk that holds a menu sees it whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

struct Menu;

struct MenuItem {
  std::string title;
  std::string keyEquivalent;   // UTF-8; empty for none
  uint64_t modifierMask = 0;   // event-modifier bits, as AppKit numbers them
  std::shared_ptr<const Menu> submenu;
};

struct Menu {
  std::vector<MenuItem> items;
};

// The application's main menu; null when it has none.
std::shared_ptr<const Menu> mainMenu();
void setMainMenu(std::shared_ptr<const Menu> menu);

}  // namespace desktop
