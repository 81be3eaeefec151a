// The helper's windows and web views, by the ids the host gave them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>

namespace helper {

struct Window {
  GtkWidget* window = nullptr;
  // Its only child, where the views sit. A layout asks for no room of its
  // own, so a view laid out past the window's edges is cut off there
  // instead of making the window grow.
  GtkWidget* layout = nullptr;
};

struct View {
  uint32_t id = 0;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  uint32_t window = 0;
  bool delegates = true;
  bool terminated = false;
  bool loadFailed = false;
  bool placed = false;
  // The watches on its web process (watch.h): GLib sources, or 0; whether
  // a load is under way, and the question asked of a stalled one (or 0).
  guint unresponsiveWatch = 0;
  guint loadWatch = 0;
  guint probeWatch = 0;
  bool loading = false;
  uint32_t probe = 0;
  // In an application's own X11 window: the borderless window that holds
  // the view, and the application's window it is a child of.
  GtkWidget* holder = nullptr;
  GdkWindow* host = nullptr;
  uint32_t hostXid = 0;
  // How it looks there: shown (a bounding shape) and taking clicks (an
  // input shape).
  bool shown = true;
  bool passThrough = false;
  // Device pixels to one of the page's: the application's scale.
  double scale = 1;
};

extern WebKitWebContext* context;
extern std::map<uint32_t, Window> windows;
extern std::map<uint32_t, View*> views;

View* viewOf(uint32_t id);
// The host's id of a view WebKit hands to a signal.
View* viewOf(WebKitWebView* web);
void labelView(WebKitWebView* web, uint32_t id);

// Takes the view out of its window (a model window's, or an application's
// own), if it is in one.
void leaveWindow(View* view);

}  // namespace helper
