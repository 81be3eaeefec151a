/*
 * Holds the shared tables of windows and views, and finds a View by the host's id or by the id
 * stored on its WebKit widget.
 */
#include "views.h"

#include "embedding.h"

namespace helper {

WebKitWebContext* context = nullptr;
std::map<uint32_t, Window> windows;
std::map<uint32_t, View*> views;

namespace {
constexpr const char* viewLabel = "stageglass-view";
}

View* viewOf(uint32_t id) {
  auto found = views.find(id);
  return found == views.end() ? nullptr : found->second;
}

// An unlabelled widget yields 0, which is then looked up as an id.
View* viewOf(WebKitWebView* web) { return viewOf(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(web), viewLabel))); }

void labelView(WebKitWebView* web, uint32_t id) { g_object_set_data(G_OBJECT(web), viewLabel, GUINT_TO_POINTER(id)); }

void leaveWindow(View* view) {
  unembed(view);
  // Unembedding comes first because this flag may be false for an embedded view.
  if (!view->placed) return;
  GtkWidget* widget = GTK_WIDGET(view->web);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
  view->placed = false;
}

}  // namespace helper
