// An application's own X11 window, made the way an Electron main process
// makes a BrowserWindow's: a top-level window of this process on the
// display, marked with its process id, that a player can be laid into. The
// test kit talks to the display on a connection of its own; the addon and
// its engine never see it.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "png_file.h"
#include "testkit.h"

namespace testkit {
namespace {

// Gives tests real X11 windows to make, move, click, photograph and destroy. One connection, held
// in display, serves every call; an entry point reaches it through connection, or through
// madeWindow, which also finds the window's record. Helpers such as takeEvents, atom and
// rootVisual use display unchecked, so one of those two must have succeeded first. Changes are
// sent as requests and then confirmed, by roundTrip or, for a new window, by waitForMap. Clicks
// come in as events, which takeEvents files under their window for x11Clicks to read.
const char* const noDisplay = "needs a display: DISPLAY must name one that answers";

// The kit's record of one window. Clicks are in the window's own coordinates, in order of arrival,
// and pile up for as long as the record lives.
struct Made {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::pair<int32_t, int32_t>> clicks;
};

// Owns the connection. The screen pointer refers to setup data that belongs to the connection, so
// it must not be used after the disconnect. Windows are keyed by X11 id; a std::map keeps its
// entries in place, so a pointer to one stays good while others are added or erased.
struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  std::map<uint32_t, Made> windows;

  // By default the server destroys a client's windows when its connection closes, so dropping the
  // Display also clears away whatever windows the tests left open.
  ~Display() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

// Null until the first call that needs the display. Replacing it discards the window records along
// with the connection.
std::unique_ptr<Display> display;

// Takes in every event that has arrived: presses on our windows themselves
// are kept, the rest only drained.
void takeEvents() {
  // Polling never blocks: it returns null once nothing more has arrived. Each event is allocated
  // by xcb and has to be freed here, whether it was kept or not.
  while (xcb_generic_event_t* event = xcb_poll_for_event(display->connection)) {
    // The top bit of the type marks an event sent by another client with SendEvent. Masking it off
    // makes such presses count too: a button press is 4, a sent one 0x84, and both compare as 4.
    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
      auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
      auto found = display->windows.find(press->event);
      // A press delivered to a window of ours but meant for one of its
      // children (propagated up) is the child's, not the window's.
      if (found != display->windows.end() && press->child == XCB_NONE)
        found->second.clicks.emplace_back(press->event_x, press->event_y);
    }
    free(event);
  }
}

// The server has handled every request sent so far, and every event it
// made meanwhile has been taken in.
bool roundTrip() {
  // The focus request is made only because it has a reply. The server works through a connection's
  // requests in order, so this reply proves the earlier ones are done, and events they caused were
  // sent ahead of it. That is why takeEvents comes after the reply.
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(display->connection, xcb_get_input_focus(display->connection), nullptr);
  const bool answered = reply != nullptr;
  free(reply);
  takeEvents();
  return answered;
}

// The kit's connection, opened on first use and again after the display
// went away; null (with the TypeError thrown) when there is none.
Display* connection(napi_env env, const char* call) {
  // An xcb connection never recovers from an error, so it has to be replaced. The window records
  // go with it, and ids from the old connection are then unknown to madeWindow.
  if (display && xcb_connection_has_error(display->connection) != 0) display.reset();
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    // The comma discards what fail returns, a napi_value, and yields the null Display pointer this
    // function needs.
    if (name == nullptr || *name == '\0') return fail(env, call, noDisplay), nullptr;
    int preferred = 0;
    xcb_connection_t* opened = xcb_connect(name, &preferred);
    // A failed xcb_connect normally still returns a connection object, only one in an error state.
    // It must be disconnected to release it.
    if (opened == nullptr || xcb_connection_has_error(opened) != 0) {
      if (opened != nullptr) xcb_disconnect(opened);
      return fail(env, call, noDisplay), nullptr;
    }
    auto made = std::make_unique<Display>();
    made->connection = opened;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(opened));
    // The name's screen number selects the root window: ":0.1" sets preferred to 1, so the
    // iterator advances once. The check on rem stops it from walking past the last screen.
    for (int i = 0; i < preferred && screens.rem > 0; ++i) xcb_screen_next(&screens);
    made->screen = screens.data;
    // Published only when connection and screen are both set, so other functions never see a
    // half-filled Display.
    display = std::move(made);
  }
  return display.get();
}

// The 0 argument lets the server create the atom if it does not exist yet. Each call waits for a
// reply, and a failed one gives XCB_ATOM_NONE.
xcb_atom_t atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(display->connection,
                                      xcb_intern_atom(display->connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                      nullptr);
  const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return value;
}

// Searches every depth for the visual whose id is the root's, because the screen itself stores
// only the id and the colour masks are in the visual. The result points into the connection's
// setup data and must not be freed.
xcb_visualtype_t* rootVisual() {
  for (auto depths = xcb_screen_allowed_depths_iterator(display->screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == display->screen->root_visual) return visuals.data;
    }
  }
  return nullptr;
}

// A channel's 0-255 value placed under its mask, and read back from it.
uint32_t toMask(uint32_t value, uint32_t mask) {
  // Counting the trailing zeros of 0 is undefined, so an empty mask is handled before the shift is
  // worked out.
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t top = mask >> shift;
  // Scales 0-255 to the channel's width, and 127 makes the division round to nearest. For 40 under
  // the five-bit mask 0xf800, shift is 11 and top is 31: (1240 + 127) / 255 is 5, placed as
  // 0x2800. Without the 127 it would be 4.
  return ((value * top + 127) / 255) << shift;
}
// The reverse scaling, rounding down. Eight-bit channels come back exactly, narrower ones only
// nearly: the 5 that toMask makes of 40 in five bits reads back as 5 * 255 / 31, which is 41.
uint8_t fromMask(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t top = mask >> shift;
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

// Accepts only an array of exactly three integers from 0 to 255. Channels are stored as they are
// read, so after a failure rgb may be partly overwritten and must not be used.
bool readColour(napi_env env, napi_value value, uint32_t rgb[3]) {
  bool isArray = false;
  uint32_t length = 0;
  if (napi_is_array(env, value, &isArray) != napi_ok || !isArray || napi_get_array_length(env, value, &length) != napi_ok ||
      length != 3)
    return false;
  for (uint32_t i = 0; i < 3; ++i) {
    napi_value element;
    int64_t channel = 0;
    if (napi_get_element(env, value, i, &element) != napi_ok || !readInteger(env, element, channel) || channel < 0 ||
        channel > 255)
      return false;
    rgb[i] = static_cast<uint32_t>(channel);
  }
  return true;
}

// Both bounds are inclusive. A number outside them has already been written to out when this
// returns false, so out counts only after true.
bool readIntegerIn(napi_env env, napi_value value, int64_t low, int64_t high, int64_t& out) {
  return readInteger(env, value, out) && out >= low && out <= high;
}

// Waits for the window's MapNotify. The server maps at once unless a window
// manager redirects the request; one that never maps it is given up on.
bool waitForMap(uint32_t xid) {
  // The deadline is fixed once, on a clock that does not jump with the system time, so unrelated
  // events cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // The queue is emptied before sleeping because xcb may already have read the event off the
    // socket. Polling the socket then would wait for bytes that have already come.
    while (xcb_generic_event_t* event = xcb_poll_for_event(display->connection)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(event)->window == xid;
      free(event);
      if (mapped) return true;
    }
    // A broken connection would never deliver the event, and its socket could make poll return at
    // once again and again, so the wait ends here.
    if (xcb_connection_has_error(display->connection) != 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // The result of poll is not needed: after data, a timeout or an interruption, the loop looks
    // at the queue, the connection and the remaining time again. At most 30000 ms are left, which
    // fits an int.
    pollfd wait{xcb_get_file_descriptor(display->connection), POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(left));
  }
}

// Checks the arguments, creates and labels the window, then returns only after the server has
// reported it mapped. The result carries the id twice: as a number for the kit's other calls and
// as a buffer of raw bytes.
napi_value x11Window(napi_env env, napi_callback_info info) {
  const char* call = "x11Window";
  const char* usage =
      "takes { width, height, x, y, background }: width and height integers 1 to 16384, x and y integers "
      "-16384 to 16384, background [r, g, b] of integers 0 to 255";
  Args<1> args(env, info);
  if (!args.ok || !args.has(0) || !isObject(env, args.at[0])) return fail(env, call, usage);
  int64_t width = 0, height = 0, x = 0, y = 0;
  // The background used when none is given; x and y likewise stay 0.
  uint32_t rgb[3] = {40, 40, 40};
  napi_value value;
  // A null value after a successful property read means the key is absent. That is an error for
  // width and height, while x, y and background keep their defaults.
  if (!property(env, args.at[0], "width", value)) return nullptr;
  if (value == nullptr || !readIntegerIn(env, value, 1, 16384, width)) return fail(env, call, usage);
  if (!property(env, args.at[0], "height", value)) return nullptr;
  if (value == nullptr || !readIntegerIn(env, value, 1, 16384, height)) return fail(env, call, usage);
  if (!property(env, args.at[0], "x", value)) return nullptr;
  if (value != nullptr && !readIntegerIn(env, value, -16384, 16384, x)) return fail(env, call, usage);
  if (!property(env, args.at[0], "y", value)) return nullptr;
  if (value != nullptr && !readIntegerIn(env, value, -16384, 16384, y)) return fail(env, call, usage);
  if (!property(env, args.at[0], "background", value)) return nullptr;
  if (value != nullptr && !readColour(env, value, rgb)) return fail(env, call, usage);
  // Connecting comes after the checks, so wrong arguments get the usage message even where there
  // is no display.
  Display* d = connection(env, call);
  if (d == nullptr) return nullptr;

  xcb_visualtype_t* visual = rootVisual();
  // Black is the fallback, because the masks describe a pixel's layout directly only for a true
  // colour visual.
  uint32_t pixel = d->screen->black_pixel;
  if (visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
    pixel = toMask(rgb[0], visual->red_mask) | toMask(rgb[1], visual->green_mask) | toMask(rgb[2], visual->blue_mask);
  // The id is chosen on the client's side, so the requests below can name the window without
  // waiting for a reply.
  const uint32_t xid = xcb_generate_id(d->connection);
  // The server fills every exposed part with the background itself, so the
  // window stays filled whoever covers or uncovers it.
  const uint32_t values[] = {pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // The values must follow the order of the mask's bits, background pixel before event mask.
  // Structure events bring the MapNotify that waitForMap needs, and button presses feed the
  // clicks. The ranges checked above keep the narrowing casts exact, as 16384 fits in 16 bits with
  // or without a sign.
  xcb_create_window(d->connection, XCB_COPY_FROM_PARENT, xid, d->screen->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, d->screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                    values);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, xid, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char title[] = "stageglass application window";
  // The property carries its own length, so the string's closing zero byte is left out.
  xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  // A window manager places a window where its size hints ask.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 4 | 8;  // USPosition, USSize, PPosition, PSize
  // A negative position keeps its bit pattern in the unsigned field: -5 is stored as 4294967291
  // and is -5 again when read as a signed 32-bit value. Fields whose flag is not set stay zero.
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = static_cast<uint32_t>(width);
  hints[4] = static_cast<uint32_t>(height);
  xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      18, hints);
  xcb_map_window(d->connection, xid);
  // Requests sit in xcb's buffer until flushed. Without this the map request might never leave,
  // and waitForMap would sleep until its deadline.
  xcb_flush(d->connection);
  d->windows[xid] = Made{static_cast<int32_t>(width), static_cast<int32_t>(height), {}};
  // On failure the window and its record are both removed, so no id survives that the caller was
  // never told about.
  if (!waitForMap(xid)) {
    xcb_destroy_window(d->connection, xid);
    xcb_flush(d->connection);
    d->windows.erase(xid);
    return fail(env, call, "the window was never mapped");
  }
  // waitForMap stops at the MapNotify, so anything that arrived behind it is taken in here.
  takeEvents();

  napi_value result, handle;
  napi_create_object(env, &result);
  void* bytes = nullptr;
  napi_create_buffer(env, sizeof xid, &bytes, &handle);
  // The four bytes are in the machine's byte order: id 0x02000001 becomes 01 00 00 02 on a
  // little-endian one. The new buffer's contents are undefined until this copy.
  std::memcpy(bytes, &xid, sizeof xid);
  set(env, result, "xid", number(env, xid));
  return set(env, result, "handle", handle);
}

// One of the kit's live windows by its id, or null with the TypeError thrown.
Made* madeWindow(napi_env env, napi_value value, const char* call, uint32_t& xid) {
  int64_t id = 0;
  if (value == nullptr || !readIntegerIn(env, value, 1, UINT32_MAX, id))
    return fail(env, call, "takes the X11 id of a window x11Window made first"), nullptr;
  // Must come before the lookup, since it may replace a dead display and with it the map being
  // searched.
  if (connection(env, call) == nullptr) return nullptr;
  auto found = display->windows.find(static_cast<uint32_t>(id));
  if (found == display->windows.end())
    return fail(env, call, "no live window made by x11Window has id " + std::to_string(id)), nullptr;
  xid = found->first;
  // The pointer refers to the map's own entry and holds until that window is erased or the display
  // is replaced.
  return &found->second;
}

napi_value moveX11Window(napi_env env, napi_callback_info info) {
  const char* call = "moveX11Window";
  Args<2> args(env, info);
  uint32_t xid = 0;
  Made* made = madeWindow(env, args.arg(0), call, xid);
  if (made == nullptr) return nullptr;
  desktop::Rect r;
  const char* usage = "takes (xid, [x, y, width, height]) with x and y integers -16384 to 16384, width and height 1 to 16384";
  if (!args.has(1) || !readRect(env, args.at[1], r)) return fail(env, call, usage);
  // Refuses fractions, and NaN too, which equals nothing. Infinity passes here and is caught by
  // the range checks.
  const auto whole = [](double v) { return std::trunc(v) == v; };
  if (!whole(r.x) || !whole(r.y) || !whole(r.width) || !whole(r.height) || std::abs(r.x) > 16384 ||
      std::abs(r.y) > 16384 || r.width < 1 || r.width > 16384 || r.height < 1 || r.height > 16384)
    return fail(env, call, usage);
  // Positions go through int32_t first, because converting a negative double straight to an
  // unsigned type is undefined. Sizes are at least 1 and need no such step.
  const uint32_t values[] = {static_cast<uint32_t>(static_cast<int32_t>(r.x)),
                             static_cast<uint32_t>(static_cast<int32_t>(r.y)), static_cast<uint32_t>(r.width),
                             static_cast<uint32_t>(r.height)};
  // The server reads the values in the order of the mask's bits: x, y, width, height.
  xcb_configure_window(display->connection, xid,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  if (!roundTrip()) return fail(env, call, "the display went away");
  // The new size is recorded only after the server has answered. The pointer is still good, as
  // roundTrip adds clicks to records but removes none.
  made->width = static_cast<int32_t>(r.width);
  made->height = static_cast<int32_t>(r.height);
  return undefined(env);
}

napi_value destroyX11Window(napi_env env, napi_callback_info info) {
  const char* call = "destroyX11Window";
  Args<1> args(env, info);
  uint32_t xid = 0;
  if (madeWindow(env, args.arg(0), call, xid) == nullptr) return nullptr;
  xcb_destroy_window(display->connection, xid);
  // The record goes before the round trip, so a press still on its way finds no entry and is
  // dropped, and the id is forgotten even if the display fails to answer.
  display->windows.erase(xid);
  if (!roundTrip()) return fail(env, call, "the display went away");
  return undefined(env);
}

napi_value x11Clicks(napi_env env, napi_callback_info info) {
  const char* call = "x11Clicks";
  Args<1> args(env, info);
  uint32_t xid = 0;
  if (madeWindow(env, args.arg(0), call, xid) == nullptr) return nullptr;
  // The round trip comes first so that presses the server has already sent to the kit are in the
  // list before it is read.
  if (!roundTrip()) return fail(env, call, "the display went away");
  // Indexing cannot add an empty record here, since madeWindow has just found this id. The list is
  // not cleared, so each call returns all clicks since the window was made.
  const auto& clicks = display->windows[xid].clicks;
  napi_value list;
  napi_create_array_with_length(env, clicks.size(), &list);
  for (size_t i = 0; i < clicks.size(); ++i) {
    napi_value point;
    napi_create_array_with_length(env, 2, &point);
    napi_set_element(env, point, 0, number(env, clicks[i].first));
    napi_set_element(env, point, 1, number(env, clicks[i].second));
    napi_set_element(env, list, static_cast<uint32_t>(i), point);
  }
  return list;
}

// The promise is already resolved or rejected when it is returned; the work was done synchronously
// before this call.
napi_value settled(napi_env env, bool ok, napi_value value) {
  napi_deferred deferred;
  napi_value promise;
  napi_create_promise(env, &deferred, &promise);
  if (ok) napi_resolve_deferred(env, deferred, value);
  else napi_reject_deferred(env, deferred, value);
  return promise;
}

// Wraps the reason in an Error, for example "screenshot: the window is gone", and returns it as a
// rejected promise instead of throwing.
napi_value rejection(napi_env env, const std::string& why) {
  napi_value error;
  napi_create_error(env, nullptr, string(env, "screenshot: " + why), &error);
  return settled(env, false, error);
}

// What the screen shows over the window's area: read from the root window,
// so children of any depth and anything above the window are as shown. A
// part off the screen is black.
napi_value screenshot(napi_env env, napi_callback_info info) {
  const char* call = "screenshot";
  Args<1> args(env, info);
  uint32_t xid = 0;
  Made* made = madeWindow(env, args.arg(0), call, xid);
  if (made == nullptr) return nullptr;
  xcb_connection_t* c = display->connection;
  xcb_screen_t* screen = display->screen;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr);
  // A window's geometry gives its position relative to its parent, which may be a window manager's
  // frame. Translating its own corner 0, 0 gives the place on the root instead.
  auto* place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, xid, screen->root, 0, 0), nullptr);
  if (geometry == nullptr || place == nullptr) {
    free(geometry);
    free(place);
    return rejection(env, "the window is gone");
  }
  const int32_t width = geometry->width, height = geometry->height;
  const int32_t left = place->dst_x, top = place->dst_y;
  free(geometry);
  free(place);
  // Clips the window to the screen, because the server refuses to read an area that reaches
  // outside the root. At left -100 and width 400 on a screen 1920 wide, x0 is 0 and x1 is 300.
  const int32_t x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int32_t x1 = std::min<int32_t>(left + width, screen->width_in_pixels);
  const int32_t y1 = std::min<int32_t>(top + height, screen->height_in_pixels);

  // Laid out as PNG scanlines: one filter byte, then three bytes per pixel, so 1201 bytes a row at
  // width 400. Filling with zeros sets each filter byte to "none" and every pixel to black, which
  // is what parts off the screen keep.
  std::string rows(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1), '\0');
  // A window wholly off the screen skips the read and comes out all black.
  if (x1 > x0 && y1 > y0) {
    xcb_visualtype_t* visual = rootVisual();
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
      return rejection(env, "the screen's visual is not true colour");
    auto* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                      static_cast<uint16_t>(x1 - x0), static_cast<uint16_t>(y1 - y0), ~0u),
        nullptr);
    if (image == nullptr) return rejection(env, "the screen could not be read");
    const xcb_setup_t* setup = xcb_get_setup(c);
    uint8_t bitsPerPixel = 0, pad = 32;
    // The image's depth does not tell how its pixels are stored; a depth of 24 commonly takes 32
    // bits each. The server's format list gives the storage size and row padding for that depth.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
      if (formats.data->depth == image->depth) {
        bitsPerPixel = formats.data->bits_per_pixel;
        pad = formats.data->scanline_pad;
      }
    }
    if (bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      free(image);
      return rejection(env, "only 32-bit little-endian pixels are read");
    }
    const uint8_t* data = xcb_get_image_data(image);
    // Bytes per image row, rounded up to the server's padding. For 300 pixels of 32 bits with a
    // pad of 32: (9600 + 31) / 32 is 300 units of 4 bytes, so 1200.
    const size_t stride = ((static_cast<size_t>(x1 - x0) * bitsPerPixel + pad - 1) / pad) * (pad / 8);
    for (int32_t y = y0; y < y1; ++y) {
      // Output rows count from the window's top and image rows from y0. With top at -50, screen
      // row 0 lands in output row 50. The final 1 steps over the filter byte.
      char* row = rows.data() + static_cast<size_t>(y - top) * (static_cast<size_t>(width) * 3 + 1) + 1;
      for (int32_t x = x0; x < x1; ++x) {
        uint32_t pixel;
        // Copying the bytes avoids reading them through a pointer of another type or alignment.
        std::memcpy(&pixel, data + static_cast<size_t>(y - y0) * stride + static_cast<size_t>(x - x0) * 4, 4);
        char* out = row + static_cast<size_t>(x - left) * 3;
        out[0] = static_cast<char>(fromMask(pixel, visual->red_mask));
        out[1] = static_cast<char>(fromMask(pixel, visual->green_mask));
        out[2] = static_cast<char>(fromMask(pixel, visual->blue_mask));
      }
    }
    free(image);
  }
  std::string png;
  if (!png_file::encode(static_cast<uint32_t>(width), static_cast<uint32_t>(height), png_file::Colour::rgb, rows, 6, png))
    return rejection(env, "the picture could not be encoded");
  napi_value buffer;
  // The buffer gets its own copy, since png is gone when the function returns.
  napi_create_buffer_copy(env, png.size(), png.data(), nullptr, &buffer);
  return settled(env, true, buffer);
}

// What the server reports of any window of the display, the kit's or
// another client's: where it is in root coordinates, its size, whether it
// is viewable, and its children bottom to top. Null for an id that names
// no window.
napi_value x11Geometry(napi_env env, napi_callback_info info) {
  const char* call = "x11Geometry";
  Args<1> args(env, info);
  int64_t id = 0;
  if (!args.has(0) || !readIntegerIn(env, args.at[0], 1, UINT32_MAX, id))
    return fail(env, call, "takes an X11 window id, an integer 1 to 4294967295");
  Display* d = connection(env, call);
  if (d == nullptr) return nullptr;
  xcb_connection_t* c = d->connection;
  const auto xid = static_cast<xcb_window_t>(id);
  // Each of the four questions waits for its own answer, and the window may vanish between them,
  // so a result is built only if all four replies came.
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr);
  auto* place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, xid, d->screen->root, 0, 0), nullptr);
  auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xid), nullptr);
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, xid), nullptr);
  napi_value result = nullptr;
  if (geometry != nullptr && place != nullptr && attributes != nullptr && tree != nullptr) {
    napi_create_object(env, &result);
    napi_value frame;
    napi_create_array_with_length(env, 4, &frame);
    const double values[] = {static_cast<double>(place->dst_x), static_cast<double>(place->dst_y),
                             static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    for (uint32_t i = 0; i < 4; ++i) napi_set_element(env, frame, i, number(env, values[i]));
    set(env, result, "frame", frame);
    napi_value viewable;
    // Viewable is stricter than mapped: every ancestor has to be mapped as well.
    napi_get_boolean(env, attributes->map_state == XCB_MAP_STATE_VIEWABLE, &viewable);
    set(env, result, "viewable", viewable);
    const int count = xcb_query_tree_children_length(tree);
    // The children lie inside the tree reply, which is why the replies are freed only after the
    // list is built.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    napi_value list;
    napi_create_array_with_length(env, static_cast<size_t>(count), &list);
    for (int i = 0; i < count; ++i) napi_set_element(env, list, static_cast<uint32_t>(i), number(env, children[i]));
    set(env, result, "children", list);
  } else {
    napi_get_null(env, &result);
  }
  // Freeing null is allowed, so this one path serves the partial case as well.
  free(geometry);
  free(place);
  free(attributes);
  free(tree);
  takeEvents();
  return result;
}

// The display's X resources, as `xrdb` leaves them: the root window's
// RESOURCE_MANAGER text (null: none at all). X11 applications, the
// engine's players included, read their scale (`Xft.dpi`) from it.
napi_value setX11Resources(napi_env env, napi_callback_info info) {
  const char* call = "setX11Resources";
  Args<1> args(env, info);
  std::optional<std::string> text;
  // A display's resources are a few kilobytes.
  if (!args.has(0) || !readStringOrNull(env, args.at[0], text) || (text && text->size() > (1u << 20)))
    return fail(env, call, "takes the resources' text (at most 1 MiB), or null for none");
  Display* d = connection(env, call);
  if (d == nullptr) return nullptr;
  // Null removes the property altogether, while an empty string leaves it in place with no bytes.
  if (!text) {
    xcb_delete_property(d->connection, d->screen->root, XCB_ATOM_RESOURCE_MANAGER);
  } else {
    xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, d->screen->root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(text->size()), text->data());
  }
  // Waits until the server has stored the change, so a client started after this call reads the
  // new resources.
  if (!roundTrip()) return fail(env, call, "the display went away");
  return undefined(env);
}

// Of these calls, screenshot is the one that answers with a promise, and the only entry marked
// sg::rejects.
const Calls calls{{"x11Window", x11Window},
                  {"setX11Resources", setX11Resources},
                  {"x11Geometry", x11Geometry},
                  {"moveX11Window", moveX11Window},
                  {"destroyX11Window", destroyX11Window},
                  {"x11Clicks", x11Clicks},
                  {"screenshot", screenshot, sg::rejects}};

}  // namespace
}  // namespace testkit
