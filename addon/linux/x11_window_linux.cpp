/*
 * Decides whether an X11 window id belongs to the calling process and, if so, pairs it with the
 * display's scale factor. ownWindow drives it: it filters the id, fetches the shared connection,
 * turns away root windows, then hands window_owner::ownedBy two callbacks that query a window's
 * pid mark and its parent. The scale is read only after ownership is confirmed. The connection
 * lives in a function-local static and is used without a lock.
 */
#include "x11_window_linux.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "window_owner.h"

namespace x11_window {
namespace {

// Only the main thread asks, so one connection serves every check; it is
// opened again once the display it reached has gone away.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_atom_t pidAtom = XCB_ATOM_NONE;
  xcb_atom_t resourcesAtom = XCB_ATOM_NONE;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE here means the request
  // failed, not that the name was unknown.
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

Connection* connection() {
  static std::unique_ptr<Connection> open;
  // An xcb connection never recovers from an error, so it is dropped whole. The atom goes with it,
  // since its number holds only for the server that issued it. Pointers returned by earlier calls
  // dangle after this.
  if (open && xcb_connection_has_error(open->c) != 0) open.reset();
  if (open) return open.get();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  xcb_connection_t* c = xcb_connect(name, nullptr);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    // xcb needs a disconnect even for a connection that failed to open.
    if (c != nullptr) xcb_disconnect(c);
    return nullptr;
  }
  auto made = std::make_unique<Connection>();
  made->c = c;
  made->pidAtom = intern(c, "_NET_WM_PID");
  made->resourcesAtom = XCB_ATOM_RESOURCE_MANAGER;
  // Returning here destroys made, which disconnects; open stays empty, so the next call tries
  // again.
  if (made->pidAtom == XCB_ATOM_NONE) return nullptr;
  open = std::move(made);
  return open.get();
}

bool isRoot(xcb_connection_t* c, xcb_window_t window) {
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem > 0; xcb_screen_next(&screens)) {
    if (screens.data->root == window) return true;
  }
  return false;
}

// What the window says of its owner.
window_owner::Mark markOf(Connection& link, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_property_reply(
      link.c, xcb_get_property(link.c, 0, window, link.pidAtom, XCB_ATOM_CARDINAL, 0, 1), &error);
  window_owner::Mark mark;
  // A destroyed window gives an error and a lost connection gives no reply; both count as not
  // existing. A live window without the property still gets a reply, of type none, so it exists
  // but its pid is left unset.
  mark.exists = error == nullptr && reply != nullptr;
  free(error);
  if (reply != nullptr && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
      xcb_get_property_value_length(reply) == 4) {
    uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    mark.pid = value;
  }
  free(reply);
  return mark;
}

std::optional<uint32_t> parentOf(Connection& link, xcb_window_t window) {
  auto* tree = xcb_query_tree_reply(link.c, xcb_query_tree(link.c, window), nullptr);
  if (tree == nullptr) return std::nullopt;
  const xcb_window_t parent = tree->parent, root = tree->root;
  free(tree);
  // Stopping below the root keeps a walk up the tree from reaching it. A failed query gives the
  // same empty result as a top-level window.
  if (parent == XCB_NONE || parent == root) return std::nullopt;
  return parent;
}

double scaleOn(Connection& link) {
  // The resource property sits on the first screen's root, so the scale is the same for every
  // window of the display.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(link.c)).data->root;
  // The resources are a few kilobytes; 1 MiB is more than any display holds.
  auto* reply = xcb_get_property_reply(
      link.c, xcb_get_property(link.c, 0, root, link.resourcesAtom, XCB_ATOM_STRING, 0, 1 << 18), nullptr);
  if (reply == nullptr) return 1;
  double scale = 1;
  if (reply->type == XCB_ATOM_STRING && reply->format == 8) {
    // The view points into the reply, so parsing must finish before the free below.
    scale = scaleFromResources(std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                                                static_cast<size_t>(xcb_get_property_value_length(reply))));
  }
  free(reply);
  return scale;
}

}  // namespace

double scaleFromResources(std::string_view resources) {
  double dpi = 0;
  size_t at = 0;
  while (at < resources.size()) {
    size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    // Moved on before the checks, so that each continue goes to the next line instead of looping
    // on this one.
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view name = "Xft.dpi";
    if (line.substr(0, name.size()) != name) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Requiring the colon rejects longer names that merely start with Xft.dpi.
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The last entry wins, as when the resources are merged; one that is
    // not a plain number counts as none.
    const std::string text(line);
    char* stop = nullptr;
    const double value = text.empty() ? 0 : std::strtod(text.c_str(), &stop);
    // strtod alone would also take signs, exponents, hex and "inf", which the character filter
    // rejects; "1.2.3" passes the filter but leaves stop short of the end.
    const bool number = !text.empty() && stop != nullptr && *stop == '\0' &&
                        text.find_first_not_of("0123456789.") == std::string::npos;
    // Assigned even when invalid, so 144 followed by "abc" ends at 0 and gives scale 1, while 144
    // alone gives 144 / 96 = 1.5.
    dpi = number && std::isfinite(value) && value > 0 && value <= 960 ? value : 0;
  }
  return dpi > 0 ? dpi / 96 : 1;
}

std::optional<Window> ownWindow(uint64_t id) {
  // Checked before the cast below, which would otherwise cut 0x100000001 down to window 1.
  if (id == 0 || id > UINT32_MAX) return std::nullopt;
  Connection* link = connection();
  if (link == nullptr) return std::nullopt;
  const auto self = static_cast<uint32_t>(getpid());
  const auto window = static_cast<xcb_window_t>(id);
  if (isRoot(link->c, window)) return std::nullopt;
  const bool own = window_owner::ownedBy(
      window, self, [link](uint32_t w) { return markOf(*link, w); }, [link](uint32_t w) { return parentOf(*link, w); });
  if (!own) return std::nullopt;
  return Window{window, scaleOn(*link)};
}

}  // namespace x11_window
