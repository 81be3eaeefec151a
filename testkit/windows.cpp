// Windows and views that tests build and read. The test kit owns what it
// makes: a view it made lives until destroyView, a window until closeWindow.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "testkit.h"

namespace testkit {
namespace {

using desktop::View;
using desktop::Window;

// Builds windows and view trees for tests and reports on them by numeric id. openWindow makes an
// unflipped root view with a host view inside it. addView hangs further views under any parent,
// and the remaining calls look a view or window up again by its id. Two process-wide maps hold the
// kit's shared ownership: ownedViews is filled by openWindow, addView and retainView and emptied
// by destroyView, while ownedWindows pairs openWindow with closeWindow. Closing a window leaves
// its views in ownedViews, so each one still needs its own destroyView.
std::unordered_map<uint64_t, std::shared_ptr<View>>& ownedViews() {
  // The map is allocated once and never deleted, so no destructor runs over the remaining views at
  // process exit, when other statics may already be gone.
  static auto* const views = new std::unordered_map<uint64_t, std::shared_ptr<View>>;
  return *views;
}

std::unordered_map<uint64_t, std::shared_ptr<Window>>& ownedWindows() {
  static auto* const windows = new std::unordered_map<uint64_t, std::shared_ptr<Window>>;
  return *windows;
}

}  // namespace

// Gives null both for an unknown id and for a window that is still in the map but no longer open.
// The caller gets its own shared reference, so the window object outlasts a closeWindow made while
// it is in use.
std::shared_ptr<Window> openWindowWithId(uint64_t id) {
  auto found = ownedWindows().find(id);
  if (found == ownedWindows().end() || !found->second->isOpen()) return nullptr;
  return found->second;
}

namespace {

// The buffer holds the eight bytes of the address in the machine's byte order. It is a copy of a
// number, not a reference, so holding the buffer does not keep the view alive.
napi_value handleOf(napi_env env, const View& view) {
  const uintptr_t address = view.address();
  static_assert(sizeof address == 8);
  napi_value buffer = nullptr;
  napi_create_buffer_copy(env, sizeof address, &address, nullptr, &buffer);
  return buffer;
}

// `{ flipped }` from an optional options object; false when absent.
bool readFlipped(napi_env env, Args<3>& args, size_t at, bool& flipped) {
  // The return value tells whether the argument was acceptable; the flag itself comes back through
  // flipped. An absent argument, a nullish one and an object without the key all succeed with
  // false.
  flipped = false;
  if (!args.has(at) || isNullish(env, args.at[at])) return true;
  if (!isObject(env, args.at[at])) return false;
  napi_value value;
  if (!property(env, args.at[at], "flipped", value)) return false;
  return value == nullptr || readBool(env, value, flipped);
}

napi_value openWindow(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  const char* usage = "takes { width, height, flipped } with finite, non-negative sizes";
  if (!args.ok || !args.has(0) || !isObject(env, args.at[0])) return fail(env, "openWindow", usage);
  napi_value width, height;
  double w = 0, h = 0;
  if (!property(env, args.at[0], "width", width) || !property(env, args.at[0], "height", height))
    return nullptr;
  // Written as !(w >= 0 && h >= 0) because a NaN fails every comparison: w < 0 would let it
  // through, this form does not. Infinity passes that test, hence the isfinite checks. Zero sizes
  // are accepted.
  if (!readNumber(env, width, w) || !readNumber(env, height, h) || !(w >= 0 && h >= 0) ||
      !std::isfinite(w) || !std::isfinite(h))
    return fail(env, "openWindow", usage);
  bool flipped = false;
  if (!readFlipped(env, args, 0, flipped)) return fail(env, "openWindow", usage);

  // Both views get the same frame, so an 800 by 600 window has two views at [0, 0, 800, 600]. Only
  // the host takes the flipped option; the root is always unflipped.
  auto root = View::make(desktop::Rect{0, 0, w, h}, false);
  auto host = View::make(desktop::Rect{0, 0, w, h}, flipped);
  root->addSubview(host);
  auto window = Window::make(root);
  ownedViews()[root->id()] = root;
  ownedViews()[host->id()] = host;
  ownedWindows()[window->id()] = window;

  napi_value result;
  napi_create_object(env, &result);
  set(env, result, "window", number(env, static_cast<double>(window->id())));
  set(env, result, "root", number(env, static_cast<double>(root->id())));
  set(env, result, "host", number(env, static_cast<double>(host->id())));
  // The handle is the host's address, not the root's, so whatever is given the handle works inside
  // the view whose orientation the test chose.
  return set(env, result, "handle", handleOf(env, *host));
}

napi_value addView(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  if (!args.ok || args.count < 2) return fail(env, "addView", "takes (parentId, [x, y, width, height], { flipped })");
  auto parent = viewArg(env, args.at[0], "addView");
  if (!parent) return nullptr;
  desktop::Rect frame;
  if (!readRect(env, args.at[1], frame)) return fail(env, "addView", "the frame must be [x, y, width, height] of finite numbers");
  bool flipped = false;
  if (!readFlipped(env, args, 2, flipped)) return fail(env, "addView", "the options must be { flipped: boolean }");
  // All arguments are checked before the view is made, so a rejected call leaves the parent
  // unchanged.
  auto view = View::make(frame, flipped);
  parent->addSubview(view);
  // This reference is what keeps the view alive once removeFromSuperview has taken it out of its
  // parent.
  ownedViews()[view->id()] = view;
  return number(env, static_cast<double>(view->id()));
}

napi_value handle(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = viewArg(env, args.arg(0), "handle");
  return view ? handleOf(env, *view) : nullptr;
}

napi_value ids(napi_env env, const std::vector<std::shared_ptr<View>>& views) {
  napi_value array;
  napi_create_array_with_length(env, views.size(), &array);
  for (uint32_t i = 0; i < views.size(); ++i) napi_set_element(env, array, i, number(env, static_cast<double>(views[i]->id())));
  return array;
}

napi_value viewState(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  int64_t id = 0;
  // Ids start at 1. Zero and negatives are refused before the cast to uint64_t, which would turn
  // -1 into 18446744073709551615.
  if (!args.ok || !args.has(0) || !readInteger(env, args.at[0], id) || id <= 0)
    return fail(env, "view", "takes a positive integer view id");
  auto view = View::withId(static_cast<uint64_t>(id));
  // An id without a view gives null instead of an error, so a test can use this call to check that
  // a view is gone.
  if (!view) return null(env);
  napi_value result;
  napi_create_object(env, &result);
  set(env, result, "id", number(env, static_cast<double>(view->id())));
  set(env, result, "kind", string(env, view->kind()));
  set(env, result, "frame", rect(env, view->frame()));
  set(env, result, "bounds", rect(env, view->bounds()));
  set(env, result, "flipped", boolean(env, view->isFlipped()));
  set(env, result, "alpha", number(env, view->alphaValue()));
  set(env, result, "hidden", boolean(env, view->isHidden()));
  // Zero stands for no superview, and likewise for no window below; it cannot be mistaken for an
  // id this call would accept.
  auto superview = view->superview();
  set(env, result, "superview", idOrNull(env, superview ? superview->id() : 0));
  set(env, result, "subviews", ids(env, view->subviews()));
  auto window = view->window();
  return set(env, result, "window", idOrNull(env, window ? window->id() : 0));
}

napi_value removeFromSuperview(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = viewArg(env, args.arg(0), "removeFromSuperview");
  if (!view) return nullptr;
  view->removeFromSuperview();
  return undefined(env);
}

napi_value destroyView(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = viewArg(env, args.arg(0), "destroyView");
  if (!view) return nullptr;
  // The local shared pointer keeps the object alive through both steps, so its id can still be
  // read after destroy and the erase cannot free it too early. Erasing an id that the map does not
  // hold does nothing.
  view->destroy();
  ownedViews().erase(view->id());
  return undefined(env);
}

napi_value closeWindow(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  int64_t id = 0;
  if (!args.ok || !args.has(0) || !readInteger(env, args.at[0], id) || id <= 0)
    return fail(env, "closeWindow", "takes a positive integer window id");
  auto found = ownedWindows().find(static_cast<uint64_t>(id));
  if (found == ownedWindows().end()) return fail(env, "closeWindow", "no open window has id " + std::to_string(id));
  // Close comes before erase, because erasing invalidates the iterator and may drop the last
  // reference to the window.
  found->second->close();
  ownedWindows().erase(found);
  return undefined(env);
}

// Keeps a view alive after its owners let go (until destroyView), so that a
// test can read what was done to it last.
napi_value retainView(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = viewArg(env, args.arg(0), "retainView");
  if (!view) return nullptr;
  // Retaining a view twice, or one the kit already owns, rewrites the same entry. References are
  // not counted, so a single destroyView releases it.
  ownedViews()[view->id()] = view;
  return undefined(env);
}

// The model's hold on freed views' memory, so that a steady-state test can
// start measuring once it is full and no longer grows.
napi_value retiredViews(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_object(env, &result);
  set(env, result, "held", number(env, static_cast<double>(desktop::View::retiredCount())));
  set(env, result, "limit", number(env, static_cast<double>(desktop::View::retiredLimit)));
  return result;
}

// The point is in the root view's space; the window's base space shares its
// orientation, and the root's frame places it there.
napi_value hitTest(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  int64_t id = 0;
  desktop::Point point;
  if (!args.ok || args.count < 2 || !readInteger(env, args.at[0], id) || id <= 0 || !readPoint(env, args.at[1], point))
    return fail(env, "hitTest", "takes (windowId, [x, y]) with finite numbers");
  auto found = ownedWindows().find(static_cast<uint64_t>(id));
  if (found == ownedWindows().end()) return fail(env, "hitTest", "no open window has id " + std::to_string(id));
  const auto& root = found->second->contentView();
  if (!root) return null(env);
  // A null target asks for the window's base space, the space the window's own hitTest is given. A
  // point that hits nothing ends as null in the result.
  auto hit = found->second->hitTest(root->convertPoint(point, nullptr));
  return idOrNull(env, hit ? hit->id() : 0);
}

const Calls calls{{"openWindow", openWindow},
                  {"addView", addView},
                  {"handle", handle},
                  {"view", viewState},
                  {"removeFromSuperview", removeFromSuperview},
                  {"destroyView", destroyView},
                  {"closeWindow", closeWindow},
                  {"hitTest", hitTest},
                  {"retainView", retainView},
                  {"retiredViews", retiredViews}};

}  // namespace
}  // namespace testkit
