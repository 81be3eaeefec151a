// Window and application services: a window's accessibility settings, and
// where forced preferences are read from.
#include "desktop/preferences.h"
#include "testkit.h"

namespace testkit {
namespace {

// Ids travel as JavaScript numbers, so they stay exact only up to 2^53. No ids gives an empty
// array, not null.
napi_value ids(napi_env env, const std::vector<uint64_t>& values) {
  napi_value array;
  napi_create_array_with_length(env, values.size(), &array);
  for (uint32_t i = 0; i < values.size(); ++i) napi_set_element(env, array, i, number(env, static_cast<double>(values[i])));
  return array;
}

// `{ window, element, children }` of the window the view is in, or null when
// it is in none.
napi_value windowAccessibility(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = viewArg(env, args.arg(0), "windowAccessibility");
  // viewArg has already thrown by the time it returns null, so returning nullptr only lets that
  // TypeError reach the caller.
  if (!view) return nullptr;
  auto window = view->window();
  if (!window) return null(env);
  napi_value result;
  napi_create_object(env, &result);
  set(env, result, "window", number(env, static_cast<double>(window->id())));
  set(env, result, "element", boolean(env, window->isAccessibilityElement()));
  return set(env, result, "children", ids(env, window->accessibilityChildren()));
}

// Sets either setting of the view's window; what the object leaves out stays.
napi_value setWindowAccessibility(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  const char* call = "setWindowAccessibility";
  auto view = viewArg(env, args.arg(0), call);
  if (!view) return nullptr;
  const char* usage = "takes (viewId, { element: boolean, children: [view ids] })";
  if (!args.has(1) || !isObject(env, args.at[1])) return fail(env, call, usage);
  napi_value element, children;
  // False here means a getter or proxy threw. That exception is still pending, so the call returns
  // without adding one of its own.
  if (!property(env, args.at[1], "element", element) || !property(env, args.at[1], "children", children)) return nullptr;
  bool isElement = false;
  // Only an undefined or absent `element` counts as left out. An explicit null arrives as a value,
  // fails readBool and is refused.
  if (element != nullptr && !readBool(env, element, isElement)) return fail(env, call, usage);
  std::vector<uint64_t> childIds;
  if (children != nullptr) {
    bool array = false;
    uint32_t length = 0;
    if (napi_is_array(env, children, &array) != napi_ok || !array || napi_get_array_length(env, children, &length) != napi_ok)
      return fail(env, call, usage);
    for (uint32_t i = 0; i < length; ++i) {
      napi_value item;
      int64_t id = 0;
      if (napi_get_element(env, children, i, &item) != napi_ok) return nullptr;
      // One bad id refuses the whole list: [3, 0] throws at the 0, and the 3 already collected
      // goes nowhere. Ids are checked for form only, not for naming a live view.
      if (!readInteger(env, item, id) || id <= 0) return fail(env, call, usage);
      childIds.push_back(static_cast<uint64_t>(id));
    }
  }
  // The window is looked up after the object is read, because reading it can run getters, and that
  // script could change which window the view is in.
  auto window = view->window();
  if (!window) return fail(env, call, "the view is in no window");
  // Both setters wait until everything has been read and checked, so a refused call changes
  // neither setting. An empty `children` array is not the same as an absent one: it hands the
  // window an empty list.
  if (element != nullptr) window->setAccessibilityElement(isElement);
  if (children != nullptr) window->setAccessibilityChildren(std::move(childIds));
  return undefined(env);
}

napi_value setManagedPreferencesFolder(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  std::optional<std::string> folder;
  // A string must start with '/', which also refuses an empty one. A NUL inside is refused because
  // a C path would end there, so "/a\0b" would be taken as "/a". Null passes and reaches setFolder
  // as an empty optional.
  if (!args.ok || !args.has(0) || !readStringOrNull(env, args.at[0], folder) ||
      (folder && (!folder->starts_with('/') || folder->find('\0') != std::string::npos)))
    return fail(env, "setManagedPreferencesFolder", "takes an absolute path or null");
  desktop::managedPreferences().setFolder(std::move(folder));
  return undefined(env);
}

// Constructed while the addon is being loaded, so these entries are in the registry before the
// module's entry point walks it.
const Calls calls{{"windowAccessibility", windowAccessibility},
                  {"setWindowAccessibility", setWindowAccessibility},
                  {"setManagedPreferencesFolder", setManagedPreferencesFolder}};

}  // namespace
}  // namespace testkit
