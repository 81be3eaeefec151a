// The application's main menu, built by tests, and the menu-tracking
// notifications they post.
#include <unistd.h>

#include "desktop/menu.h"
#include "desktop/notifications.h"
#include "testkit.h"

namespace testkit {
namespace {

// Deeper than any real menu; a list that holds itself would otherwise
// recurse without end.
constexpr int deepestMenu = 32;

const char* menuUsage =
    "takes null or [{ title, key, modifiers, submenu }]: a string title, a string key, "
    "a non-negative integer modifier mask and an item list as submenu";

std::shared_ptr<const desktop::Menu> readMenu(napi_env env, napi_value items, int depth) {
  bool array = false;
  uint32_t length = 0;
  if (napi_is_array(env, items, &array) != napi_ok || !array || napi_get_array_length(env, items, &length) != napi_ok) {
    fail(env, "setMainMenu", menuUsage);
    return nullptr;
  }
  if (depth > deepestMenu) {
    fail(env, "setMainMenu", "submenus nest more than " + std::to_string(deepestMenu) + " levels deep");
    return nullptr;
  }
  // No room is reserved for `length` items: a sparse array may claim
  // billions of them, and its first hole refuses it.
  auto menu = std::make_shared<desktop::Menu>();
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr, title = nullptr, key = nullptr, modifiers = nullptr, submenu = nullptr;
    if (napi_get_element(env, items, i, &element) != napi_ok) return nullptr;
    if (!isObject(env, element)) return fail(env, "setMainMenu", menuUsage), nullptr;
    if (!property(env, element, "title", title) || !property(env, element, "key", key) ||
        !property(env, element, "modifiers", modifiers) || !property(env, element, "submenu", submenu))
      return nullptr;
    desktop::MenuItem item;
    int64_t mask = 0;
    if (!readString(env, title, item.title) || (key != nullptr && !readString(env, key, item.keyEquivalent)) ||
        (modifiers != nullptr && (!readInteger(env, modifiers, mask) || mask < 0)))
      return fail(env, "setMainMenu", menuUsage), nullptr;
    item.modifierMask = static_cast<uint64_t>(mask);
    if (!isNullish(env, submenu)) {
      item.submenu = readMenu(env, submenu, depth + 1);
      if (!item.submenu) return nullptr;
    }
    menu->items.push_back(std::move(item));
  }
  return menu;
}

napi_value setMainMenu(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  if (!args.ok || !args.has(0)) return fail(env, "setMainMenu", menuUsage);
  if (isNullish(env, args.at[0])) {
    desktop::setMainMenu(nullptr);
    return undefined(env);
  }
  auto menu = readMenu(env, args.at[0], 1);
  if (!menu) return nullptr;
  desktop::setMainMenu(std::move(menu));
  return undefined(env);
}

// Menus track on the main thread, and the observers count on it.
napi_value post(napi_env env, const char* call, const char* name) {
  if (gettid() != getpid()) return fail(env, call, "call it on the main thread");
  const auto menu = desktop::mainMenu();
  desktop::defaultCenter().post(name, menu.get());
  return undefined(env);
}

napi_value beginMenuTracking(napi_env env, napi_callback_info) {
  return post(env, "beginMenuTracking", desktop::menuDidBeginTrackingNotification);
}

napi_value endMenuTracking(napi_env env, napi_callback_info) {
  return post(env, "endMenuTracking", desktop::menuDidEndTrackingNotification);
}

const Calls calls{
    {"setMainMenu", setMainMenu},
    {"beginMenuTracking", beginMenuTracking},
    {"endMenuTracking", endMenuTracking},
};

}  // namespace
}  // namespace testkit
