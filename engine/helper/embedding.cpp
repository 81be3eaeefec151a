#include "embedding.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <optional>
#include <set>

#include "window_owner.h"

namespace helper {
namespace {

// Xlib's window id; the helper's own Window is a model window's record.
using XWindow = ::Window;

void (*hostGone)(uint32_t) = nullptr;

// Views whose host was seen going, waiting for the turn that lets them go.
std::set<uint32_t> vanishing;

bool isRoot(Display* x, XWindow window) {
  for (int screen = 0; screen < ScreenCount(x); ++screen) {
    if (RootWindow(x, screen) == window) return true;
  }
  return false;
}

// Whether the window is `owner`'s (engine/window_owner.h). Called with an
// error trap pushed and the server grabbed: a window that is gone fails
// its requests, which the trap takes.
bool ownedBy(Display* x, XWindow window, pid_t owner) {
  if (window == None || isRoot(x, window)) return false;
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  const auto markOf = [x, pidAtom](uint32_t w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    window_owner::Mark mark;
    mark.exists =
        XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success;
    // Xlib hands 32-bit items over as longs.
    if (mark.exists && type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr)
      mark.pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return mark;
  };
  const auto parentOf = [x](uint32_t w) -> std::optional<uint32_t> {
    XWindow root = None, parent = None;
    XWindow* children = nullptr;
    unsigned int childCount = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &childCount) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == None || parent == root) return std::nullopt;
    return static_cast<uint32_t>(parent);
  };
  return window_owner::ownedBy(static_cast<uint32_t>(window), static_cast<uint32_t>(owner), markOf, parentOf);
}

void scheduleGone(uint32_t id);

GdkFilterReturn watchHost(GdkXEvent* raw, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(raw);
  const uint32_t id = GPOINTER_TO_UINT(data);
  View* view = viewOf(id);
  if (event->type == DestroyNotify && view != nullptr && view->host != nullptr &&
      event->xdestroywindow.window == view->hostXid)
    scheduleGone(id);
  return GDK_FILTER_CONTINUE;
}

// The holder's own X window went with the application's: the toolkit would
// destroy the holder and the view in it on the spot. The view is let go on
// the next turn instead, in order.
gboolean holderDestroyed(GtkWidget*, GdkEvent*, gpointer data) {
  scheduleGone(GPOINTER_TO_UINT(data));
  return TRUE;
}

gboolean letGo(gpointer) {
  auto ids = std::move(vanishing);
  vanishing.clear();
  for (uint32_t id : ids) {
    View* view = viewOf(id);
    if (view == nullptr || view->holder == nullptr) continue;
    if (hostGone != nullptr) hostGone(id);
  }
  return G_SOURCE_REMOVE;
}

void scheduleGone(uint32_t id) {
  if (vanishing.empty()) g_idle_add(letGo, nullptr);
  vanishing.insert(id);
}

// A click on the view makes it the input focus, so that keys reach the page
// while the application's window stays the active one. A veiled view takes
// no clicks, so only a revealed one gets here.
gboolean pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  View* view = viewOf(GPOINTER_TO_UINT(data));
  if (view == nullptr || view->holder == nullptr) return FALSE;
  GdkWindow* own = gtk_widget_get_window(view->holder);
  if (own == nullptr || gdk_window_is_destroyed(own)) return FALSE;
  GdkDisplay* display = gdk_window_get_display(own);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(own), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
  return FALSE;
}

void applyLook(View* view) {
  GdkWindow* own = view->holder != nullptr ? gtk_widget_get_window(view->holder) : nullptr;
  if (own == nullptr || gdk_window_is_destroyed(own)) return;
  cairo_region_t* empty = cairo_region_create();
  gdk_window_shape_combine_region(own, view->shown ? nullptr : empty, 0, 0);
  gdk_window_input_shape_combine_region(own, view->passThrough ? empty : nullptr, 0, 0);
  cairo_region_destroy(empty);
}

void moveTo(View* view, const PixelFrame& frame) {
  gtk_widget_set_size_request(GTK_WIDGET(view->web), frame.width, frame.height);
  gtk_window_resize(GTK_WINDOW(view->holder), frame.width, frame.height);
  gtk_window_move(GTK_WINDOW(view->holder), frame.x, frame.y);
}

}  // namespace

bool embed(View* view, uint32_t xid, pid_t owner, const PixelFrame& frame) {
  if (view->holder != nullptr && view->hostXid == xid) {
    GdkWindow* own = gtk_widget_get_window(view->holder);
    if (own != nullptr && !gdk_window_is_destroyed(own)) {
      moveTo(view, frame);
      return true;
    }
  }
  unembed(view);
  if (xid == 0) return false;
  GtkWidget* widget = GTK_WIDGET(view->web);
  GtkWidget* holder = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_decorated(GTK_WINDOW(holder), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(holder), frame.width, frame.height);
  gtk_window_move(GTK_WINDOW(holder), frame.x, frame.y);
  gtk_widget_set_size_request(widget, frame.width, frame.height);
  gtk_container_add(GTK_CONTAINER(holder), widget);
  gtk_widget_realize(holder);
  GdkWindow* own = gtk_widget_get_window(holder);
  GdkDisplay* display = gtk_widget_get_display(holder);
  Display* x = GDK_DISPLAY_XDISPLAY(display);

  // Checked and reparented with no other client served in between: the
  // window cannot be destroyed, and its id given to another program's
  // window, after the check.
  GdkWindow* host = nullptr;
  gdk_x11_display_error_trap_push(display);
  XGrabServer(x);
  if (own != nullptr && ownedBy(x, xid, owner)) host = gdk_x11_window_foreign_new_for_display(display, xid);
  if (host != nullptr) {
    gdk_window_set_events(host, static_cast<GdkEventMask>(gdk_window_get_events(host) | GDK_STRUCTURE_MASK));
    gdk_window_reparent(own, host, frame.x, frame.y);
  }
  XUngrabServer(x);
  XSync(x, False);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (host == nullptr || failed) {
    if (host != nullptr) g_object_unref(host);
    gtk_container_remove(GTK_CONTAINER(holder), widget);
    gtk_widget_destroy(holder);
    return false;
  }
  view->holder = holder;
  view->host = host;
  view->hostXid = xid;
  const gpointer id = GUINT_TO_POINTER(view->id);
  gdk_window_add_filter(host, watchHost, id);
  g_signal_connect(holder, "destroy-event", G_CALLBACK(holderDestroyed), id);
  if (g_object_get_data(G_OBJECT(widget), "stageglass-focus") == nullptr) {
    g_signal_connect(widget, "button-press-event", G_CALLBACK(pressed), id);
    g_object_set_data(G_OBJECT(widget), "stageglass-focus", GUINT_TO_POINTER(1));
  }
  applyLook(view);
  gtk_widget_show_all(holder);
  moveTo(view, frame);
  // Above what the application put there before, and above earlier views.
  gdk_window_raise(own);
  return true;
}

void unembed(View* view) {
  if (view->holder == nullptr) return;
  const gpointer id = GUINT_TO_POINTER(view->id);
  GtkWidget* widget = GTK_WIDGET(view->web);
  if (view->host != nullptr) gdk_window_remove_filter(view->host, watchHost, id);
  g_signal_handlers_disconnect_by_data(view->holder, id);
  if (gtk_widget_get_parent(widget) == view->holder) gtk_container_remove(GTK_CONTAINER(view->holder), widget);
  gtk_widget_destroy(view->holder);
  if (view->host != nullptr) g_object_unref(view->host);
  view->holder = nullptr;
  view->host = nullptr;
  view->hostXid = 0;
}

void lookEmbedded(View* view, bool shown, bool passThrough) {
  view->shown = shown;
  view->passThrough = passThrough;
  applyLook(view);
}

void onHostGone(void (*gone)(uint32_t view)) { hostGone = gone; }

void tolerateVanishedWindows() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // An application's window, and with it the view's own window inside it,
  // can be destroyed by the application at any moment, before the helper
  // hears of it: whatever request the helper or the toolkit has on its way
  // for either then fails, and the error may be read during any later
  // round trip. The toolkit ends the process on an error that no trap
  // covers, so one trap, never popped, covers them all, as a window
  // manager tolerates the errors its clients' vanishing windows cause.
  gdk_x11_display_error_trap_push(display);
}

}  // namespace helper
