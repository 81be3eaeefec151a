#include "watch.h"

#include "shared.h"
#include "socket.h"
#include "waits.h"

namespace helper {
namespace {

// To the millisecond: GLib's whole-second timeouts may come a second late,
// past the bounds the docs state.
guint after(std::chrono::seconds limit, GSourceFunc fired, uint32_t id) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return g_timeout_add(static_cast<guint>(ms), fired, GUINT_TO_POINTER(id));
}

void cancel(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

// The page is given up on: ended for the host at once, and its process
// killed so that nothing of it runs on behind the view.
void giveUp(View* view) {
  endPage(view);
  webkit_web_view_terminate_web_process(view->web);
}

gboolean stayedUnresponsive(gpointer data) {
  if (View* view = viewOf(GPOINTER_TO_UINT(data))) {
    view->unresponsiveWatch = 0;
    giveUp(view);
  }
  return G_SOURCE_REMOVE;
}

void responsiveness(WebKitWebView* web, GParamSpec*, gpointer) {
  View* view = viewOf(web);
  if (view == nullptr || view->terminated) return;
  if (webkit_web_view_get_is_web_process_responsive(web)) cancel(view->unresponsiveWatch);
  else if (view->unresponsiveWatch == 0) view->unresponsiveWatch = after(unresponsiveLimit, stayedUnresponsive, view->id);
}

gboolean stalled(gpointer data);

// The load moved (or began): the stall is counted from now. A question
// already asked stands.
void progressed(View* view) {
  cancel(view->loadWatch);
  if (view->loading && !view->terminated && view->probe == 0) view->loadWatch = after(loadStallLimit, stalled, view->id);
}

gboolean unanswered(gpointer data) {
  if (View* view = viewOf(GPOINTER_TO_UINT(data))) {
    view->probeWatch = 0;
    giveUp(view);
  }
  return G_SOURCE_REMOVE;
}

struct Question {
  uint32_t view;
  uint32_t probe;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  const Question question = *static_cast<Question*>(data);
  delete static_cast<Question*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  // An error is an answer too: the page's process gave it, or WebKit did
  // for a page that went.
  if (error != nullptr) g_error_free(error);
  View* view = viewOf(question.view);
  if (view == nullptr || view->probe != question.probe) return;
  view->probe = 0;
  cancel(view->probeWatch);
  progressed(view);
}

gboolean stalled(gpointer data) {
  View* view = viewOf(GPOINTER_TO_UINT(data));
  if (view == nullptr) return G_SOURCE_REMOVE;
  view->loadWatch = 0;
  if (view->terminated || !view->loading) return G_SOURCE_REMOVE;
  // Blocked on the host's answer to a dialog: asked again later.
  if (holds(view->id, Waiting::dialog)) {
    progressed(view);
    return G_SOURCE_REMOVE;
  }
  static uint32_t probes = 0;
  if (++probes == 0) ++probes;
  view->probe = probes;
  view->probeWatch = after(probeLimit, unanswered, view->id);
  webkit_web_view_evaluate_javascript(view->web, "0", 1, engine_shared::inputWorld, nullptr, nullptr, answered,
                                      new Question{view->id, view->probe});
  return G_SOURCE_REMOVE;
}

void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
  View* view = viewOf(web);
  if (view == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) view->loading = true;
  if (event == WEBKIT_LOAD_FINISHED) view->loading = false;
  progressed(view);
}

void loadProgress(WebKitWebView* web, GParamSpec*, gpointer) {
  if (View* view = viewOf(web)) progressed(view);
}

}  // namespace

void watchView(View* view) {
  g_signal_connect(view->web, "notify::is-web-process-responsive", G_CALLBACK(responsiveness), nullptr);
  g_signal_connect(view->web, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(view->web, "notify::estimated-load-progress", G_CALLBACK(loadProgress), nullptr);
}

void loadAsked(View* view) {
  view->loading = true;
  progressed(view);
}

void endPage(View* view) {
  if (view->terminated) return;
  view->terminated = true;
  unwatchView(view);
  // A dead page shows nothing: it leaves its window now, whatever the host
  // does next.
  leaveWindow(view);
  view->window = 0;
  // Requests the dead page made can no longer be answered usefully.
  releaseView(view->id);
  send(engine_protocol::Terminated{.view = view->id});
}

void unwatchView(View* view) {
  cancel(view->unresponsiveWatch);
  cancel(view->loadWatch);
  cancel(view->probeWatch);
  view->probe = 0;
  view->loading = false;
}

}  // namespace helper
