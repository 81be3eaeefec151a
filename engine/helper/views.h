// The helper's windows and web views, by the ids the host gave them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>

namespace helper {

struct Window {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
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
};

extern WebKitWebContext* context;
extern std::map<uint32_t, Window> windows;
extern std::map<uint32_t, View*> views;

View* viewOf(uint32_t id);
// The host's id of a view WebKit hands to a signal.
View* viewOf(WebKitWebView* web);
void labelView(WebKitWebView* web, uint32_t id);

// Takes the view out of its window, if it is in one.
void leaveWindow(View* view);

}  // namespace helper
