// The engine helper: a process of its own that owns GTK 3 and WebKitGTK and
// runs their main loop, serving one host process over the socket it was
// started with (descriptor 3). It makes top-level windows and web views as
// the host asks, reports what the pages do, and holds every decision WebKit
// lets it keep until the host has answered it.
//
// The host is trusted to have started it but not to be well-formed: a
// message that does not decode is dropped, and one naming an unknown window,
// view or request does nothing. When the host goes away (the socket ends)
// the helper ends too, and its web processes with it.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"
#include "shared.h"

namespace {

using engine_protocol::Kind;
using engine_protocol::Message;
using engine_protocol::frame;

// The extension receives this name as its start-up data and wraps postMessage in the world so
// named. The world the host gives for its message handler has to be the same one, or the bodies
// arrive without a label and scriptMessage drops them.
constexpr const char* inputWorldName = "Lectern presentation input";

int channel = -1;
// Framed bytes that the socket has not taken yet, oldest first.
std::string outbox;
guint writeWatch = 0;
// Collects the received bytes; readable feeds it and takes whole message bodies out.
engine_protocol::FrameReader inbox;

// One ephemeral context shared by all views, so they also share its session data and the
// certificates allowed in allowCertificate.
WebKitWebContext* context = nullptr;

// The top-level window and the fixed container inside it that positions the views. Destroying
// window takes fixed with it, so closeWindow first moves the views out.
struct Window {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
};

// What createView handed to WebKit as a user script, kept so that describe can report it.
struct UserScriptRecord {
  std::string source;
  bool atStart = true;
  bool mainFrameOnly = false;
  std::string world;
};

// The helper's record of one web view. It is allocated in createView and deleted in destroyView;
// signal handlers carry the id rather than this pointer, so a late signal finds nothing instead of
// a deleted record.
struct View {
  // Not 0: idOf yields 0 for a web view without an id, and createView refuses it.
  uint32_t id = 0;
  // The record holds a reference of its own to web and to content, which keeps the view alive
  // while it is in no window.
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The id of the window the view is in, or 0 for none.
  uint32_t window = 0;
  // Whether the host wants to be asked and told. When false, messages, finished loads and new
  // windows go unreported, policy decisions are left to WebKit, capture and file requests are
  // refused and dialogs close unanswered. The end of the web process is reported either way.
  bool delegates = true;
  bool terminated = false;
  // Set between a failed load and the start of the next one, to hold back the finished report.
  bool loadFailed = false;
  // The last state the host asked for, reported by describe. The switch that acts on the media is
  // kept in the web process.
  bool suspended = false;
  // True while the web view is a child of a window's fixed container. It tells placeView whether
  // to put or to move.
  bool placed = false;
  std::optional<std::string> html, baseURL;
  std::optional<std::string> applicationName;
  std::vector<UserScriptRecord> scripts;
  std::vector<std::pair<std::string, std::string>> handlers;  // world, name
  // The cover scripts run so far, in order, as describe reports them.
  nlohmann::json evaluated = nlohmann::json::array();
};

std::map<uint32_t, Window> windows;
std::map<uint32_t, View*> views;

// What a request to the host is waiting on: the object WebKit handed over,
// referenced until the answer comes or the view goes.
enum class Waiting { policy, permission, files, dialog };
// The real type of object follows from what, and so does its release: a dialog is a boxed type
// with its own unref, the other three are GObjects. Whoever removes an entry from pending has to
// settle the object and release it once.
struct Pending {
  Waiting what;
  uint32_t view;
  gpointer object;
};
std::map<uint32_t, Pending> pending;
// The last number given out; policy, permission, file and dialog requests share it, so one number
// names one entry in pending whatever its kind.
uint32_t lastRequest = 0;

// Leaves at once, without running exit handlers or unwinding the GTK main loop, so it can be
// called from inside any callback.
void quit() {
  // WebKit ends its web processes as the UI process exits.
  _exit(0);
}

gboolean writable(gint, GIOCondition, gpointer);

// Appends to outbox first and then writes from its front, so messages go out in the order they
// were made. If the socket takes 100 of 250 bytes, those 100 are erased and the loop tries again
// with the other 150.
void send(const std::string& bytes) {
  if (bytes.empty() || channel < 0) return;
  outbox += bytes;
  while (!outbox.empty()) {
    const ssize_t wrote = ::send(channel, outbox.data(), outbox.size(), MSG_NOSIGNAL);
    if (wrote > 0) {
      outbox.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // The socket is full. The rest stays at the front of outbox, so a later message can only
    // follow it and no frame is cut into by another.
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Any other outcome means the host can no longer be reached.
    quit();
  }
  if (!outbox.empty() && writeWatch == 0)
    writeWatch = g_unix_fd_add(channel, G_IO_OUT, writable, nullptr);
}

gboolean writable(gint, GIOCondition, gpointer) {
  writeWatch = 0;
  send({});
  if (!outbox.empty()) {
    // send() found the socket full again and added a new watch; this one ends.
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_REMOVE;
}

// Null for an id that is unknown or already destroyed; callers rely on this to ignore late signals
// and stray messages.
View* viewOf(uint32_t id) {
  auto found = views.find(id);
  return found == views.end() ? nullptr : found->second;
}

uint32_t idOf(WebKitWebView* web) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(web), "stageglass-view"));
}

// Keeps a GObject alive past the signal handler that received it, so that the decision can be made
// when the host answers. Script dialogs are not GObjects and are entered by scriptDialog itself.
uint32_t hold(Waiting what, uint32_t view, gpointer object) {
  ++lastRequest;
  // 0 is skipped when the counter wraps: after 4294967295 comes 0, which is raised to 1.
  if (lastRequest == 0) ++lastRequest;
  g_object_ref(object);
  pending[lastRequest] = {what, view, object};
  return lastRequest;
}

// WebKit's own answer for a request the host will not give: what it would do
// with no handler connected.
void settleByDefault(const Pending& wait) {
  switch (wait.what) {
    case Waiting::policy: webkit_policy_decision_use(WEBKIT_POLICY_DECISION(wait.object)); break;
    case Waiting::permission: webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(wait.object)); break;
    case Waiting::files: webkit_file_chooser_request_cancel(WEBKIT_FILE_CHOOSER_REQUEST(wait.object)); break;
    case Waiting::dialog:
      webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(wait.object));
      webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(wait.object));
      // The dialog has been released with its own unref, so it must not reach the g_object_unref
      // below.
      return;
  }
  g_object_unref(wait.object);
}

// Removes the entry before anything is done with it, so a second answer to the same request finds
// nothing. The caller takes over the reference and has to release it.
std::optional<Pending> take(uint32_t request) {
  auto found = pending.find(request);
  if (found == pending.end()) return std::nullopt;
  Pending wait = found->second;
  pending.erase(found);
  return wait;
}

// ---- signals of the web views ----

void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The signal comes from the content manager, not from the web view, so the id travels as the
  // handler's data.
  const uint32_t id = GPOINTER_TO_UINT(data);
  View* view = viewOf(id);
  if (view == nullptr || !view->delegates) return;
  JSCValue* wrapped = webkit_javascript_result_get_js_value(result);
  // The extension labels every body; anything else did not come through it
  // and is not believed.
  if (!jsc_value_is_object(wrapped)) return;
  JSCValue* main = jsc_value_object_get_property(wrapped, "mainFrame");
  JSCValue* body = jsc_value_object_get_property(wrapped, "body");
  const bool labelled = jsc_value_is_boolean(main);
  const bool mainFrame = labelled && jsc_value_to_boolean(main);
  // Tells the host what the body was: 0 an object, of which the event and url strings are sent, 1
  // a string, sent as text, 2 anything else, sent without content.
  uint32_t kind = 2;
  std::optional<std::string> event, url;
  std::string text;
  // Reads one property as a string; one that is absent or of another type gives no value. Numbers
  // are not converted, so { event: 5 } yields no event.
  auto member = [&](const char* name) -> std::optional<std::string> {
    if (!jsc_value_object_has_property(body, name)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(body, name);
    std::optional<std::string> answer;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      answer = chars;
      g_free(chars);
    }
    g_object_unref(value);
    return answer;
  };
  if (jsc_value_is_string(body)) {
    kind = 1;
    char* chars = jsc_value_to_string(body);
    text = chars;
    // Arrays and functions also pass as objects in JavaScript, so they are ruled out here and stay
    // kind 2.
    g_free(chars);
  } else if (jsc_value_is_object(body) && !jsc_value_is_array(body) && !jsc_value_is_function(body)) {
    kind = 0;
    event = member("event");
    url = member("url");
  }
  g_object_unref(main);
  g_object_unref(body);
  // Checked after the two values are released, so that an unlabelled body leaks nothing.
  if (!labelled) return;
  send(frame(Kind::message, id, mainFrame, kind, event, url, text));
}

void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
  View* view = viewOf(idOf(web));
  if (view == nullptr) return;
  // WebKit signals a failed load as finished too, after load-failed. The flag set there suppresses
  // that report, and the next start clears it.
  if (event == WEBKIT_LOAD_STARTED) view->loadFailed = false;
  if (event != WEBKIT_LOAD_FINISHED || view->loadFailed || !view->delegates) return;
  send(frame(Kind::finished, view->id));
}

gboolean loadFailed(WebKitWebView* web, WebKitLoadEvent, gchar*, GError*, gpointer) {
  if (View* view = viewOf(idOf(web))) view->loadFailed = true;
  // FALSE leaves the failure to WebKit's own handling; only the flag is wanted here.
  return FALSE;
}

// Takes the web view out of its container without destroying it, which works because the record
// holds a reference. view->window is left as it is: the caller sets it to 0 or to the new window.
void leaveWindow(View* view) {
  if (!view->placed) return;
  GtkWidget* widget = GTK_WIDGET(view->web);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
  view->placed = false;
}

void processTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
  View* view = viewOf(idOf(web));
  // A view reports its termination once, as the flag is not cleared again.
  if (view == nullptr || view->terminated) return;
  view->terminated = true;
  // Requests the dead page made can no longer be answered usefully.
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second.view != view->id) { ++it; continue; }
    settleByDefault(it->second);
    // erase returns the next entry, which keeps the iteration valid while entries are removed.
    it = pending.erase(it);
  }
  send(frame(Kind::terminated, view->id));
}

// Returns FALSE to let WebKit decide and TRUE once the decision is held for the host. A held
// decision stops that navigation until answer, processTerminated or destroyView settles it.
gboolean decidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  View* view = viewOf(idOf(web));
  if (view == nullptr || !view->delegates) return FALSE;
  bool linkActivated = false;
  // Where the navigation goes, as told to the host: 0 a new window, 1 the main frame, 2 another
  // frame. For a link click in the same view the frame is not known at this stage and 1 is sent.
  uint32_t target = 0;
  std::string url;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    linkActivated = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The action stage does not say which frame it targets; only a link
    // activation is decided here. Everything else is decided when its
    // response arrives, which does say. A new window that is not a link
    // goes on to "create", which refuses it.
    if (!linkActivated) return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? 0 : 1;
  } else {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // A response for the page itself gives 1, one for an iframe 2.
    target = webkit_response_policy_decision_is_main_frame_main_resource(response) ? 1 : 2;
  }
  const uint32_t request = hold(Waiting::policy, view->id, decision);
  send(frame(Kind::navigation, view->id, request, linkActivated, target, url));
  return TRUE;
}

GtkWidget* createWindow(WebKitWebView* web, WebKitNavigationAction*, gpointer) {
  View* view = viewOf(idOf(web));
  if (view != nullptr && view->delegates) send(frame(Kind::newWindow, view->id));
  // Null tells WebKit that no view was made, so the page's request for a window is refused whether
  // or not the host hears of it.
  return nullptr;
}

gboolean permissionRequest(WebKitWebView* web, WebKitPermissionRequest* request, gpointer) {
  View* view = viewOf(idOf(web));
  // Requests other than for camera or microphone, such as geolocation or notifications, are denied
  // without asking the host.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (view == nullptr || !view->delegates) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // Held before the message is sent, because the host names the request by this number in its
  // answer.
  const uint32_t id = hold(Waiting::permission, view->id, request);
  send(frame(Kind::capture, view->id, id));
  return TRUE;
}

gboolean runFileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer) {
  View* view = viewOf(idOf(web));
  if (view == nullptr || !view->delegates) {
    // Cancelling and returning TRUE keeps WebKit from opening its own file chooser.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  const uint32_t id = hold(Waiting::files, view->id, request);
  send(frame(Kind::filePanel, view->id, id, multiple));
  return TRUE;
}

gboolean scriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer) {
  View* view = viewOf(idOf(web));
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // The kind sent to the host: 0 alert, 1 confirm, 2 prompt.
  uint32_t kind = 0;
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) kind = 1;
  else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) kind = 2;
  else if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    // Leaving the page is never asked about: no panel is ever shown.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (view == nullptr || !view->delegates) return TRUE;  // closed unanswered: false, null
  std::optional<std::string> defaultText;
  if (kind == 2) defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
  // The same numbering as hold, written out because a dialog needs its own ref function. The extra
  // reference keeps the dialog open after this handler returns, with the page's script waiting
  // until it is closed.
  ++lastRequest;
  if (lastRequest == 0) ++lastRequest;
  webkit_script_dialog_ref(dialog);
  pending[lastRequest] = {Waiting::dialog, view->id, dialog};
  send(frame(Kind::dialog, view->id, lastRequest, kind, std::string(webkit_script_dialog_get_message(dialog)),
             defaultText));
  return TRUE;
}

// ---- the host's requests ----

void openWindow(uint32_t id, uint32_t width, uint32_t height) {
  // The id must be new and both sides between 1 and 16384. A refusal is answered with window
  // number 0, so the host is not left waiting, and a window that already has the id stays as it
  // is.
  if (windows.count(id) != 0 || width == 0 || height == 0 || width > 16384 || height > 16384) {
    send(frame(Kind::windowOpened, id, uint32_t{0}));
    return;
  }
  Window window;
  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window.window), static_cast<gint>(width), static_cast<gint>(height));
  // A window that cannot be resized takes its size from the size request rather than from the
  // default size, so the request is what fixes it.
  gtk_widget_set_size_request(window.window, static_cast<gint>(width), static_cast<gint>(height));
  gtk_window_set_resizable(GTK_WINDOW(window.window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window.window), FALSE);
  // Closing belongs to the host: a window manager's close button hides nothing.
  g_signal_connect(window.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  window.fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window.window), window.fixed);
  gtk_widget_show_all(window.window);
  gtk_window_move(GTK_WINDOW(window.window), 0, 0);
  // The native window exists only after the window has been shown, so its X11 number is read last.
  // 0 goes to the host if there is none.
  GdkWindow* native = gtk_widget_get_window(window.window);
  const uint32_t xid = native != nullptr ? static_cast<uint32_t>(gdk_x11_window_get_xid(native)) : 0;
  windows[id] = window;
  send(frame(Kind::windowOpened, id, xid));
}

void closeWindow(uint32_t id) {
  auto found = windows.find(id);
  if (found == windows.end()) return;
  // The views outlive the window: each is taken out first, since destroying the window would
  // destroy the children still in it. The host can place them in another window later.
  for (auto& [viewId, view] : views) {
    if (view->window == id) {
      leaveWindow(view);
      view->window = 0;
    }
  }
  gtk_widget_destroy(found->second.window);
  windows.erase(found);
}

// Builds the content manager, settings and policies first and the web view last, since these are
// passed to it at construction. The fields of the message are read by position, so the numbers
// here have to agree with the order in which the host writes them.
void createView(const Message& m) {
  const uint32_t id = m.u(0);
  // A repeated id is ignored and the existing view kept; replacing the entry would lose the only
  // pointer to it.
  if (id == 0 || views.count(id) != 0) return;
  auto* view = new View;
  view->id = id;
  view->applicationName = m.o(3);
  view->content = webkit_user_content_manager_new();
  // The handler's world and name. The extension labels bodies posted through the handler called
  // "presentation" in the input world, and scriptMessage accepts labelled bodies alone.
  const std::string& handlerWorld = m.s(4);
  const std::string& handlerName = m.s(5);
  if (!handlerName.empty() &&
      webkit_user_content_manager_register_script_message_handler_in_world(view->content, handlerName.c_str(),
                                                                            handlerWorld.c_str())) {
    // Recorded only when WebKit accepted the registration, so describe lists handlers that exist.
    view->handlers.emplace_back(handlerWorld, handlerName);
    const std::string signal = "script-message-received::" + handlerName;
    // The signal detail is the handler's name. The id given as data is also what destroyView uses
    // to find and disconnect this handler.
    g_signal_connect(view->content, signal.c_str(), G_CALLBACK(scriptMessage), GUINT_TO_POINTER(id));
  }
  UserScriptRecord script{m.s(6), m.b(7), m.b(8), m.s(9)};
  WebKitUserScript* user = webkit_user_script_new_for_world(
      script.source.c_str(), script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.atStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, script.world.c_str(),
      nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, user);
  webkit_user_script_unref(user);
  view->scripts.push_back(std::move(script));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, m.b(1));
  webkit_settings_set_media_playback_allows_inline(settings, TRUE);
  webkit_settings_set_enable_tabs_to_links(settings, m.b(2));
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // A page's requests for a window or for the camera reach the handlers
  // below, which refuse them, instead of being dropped before they are asked.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Tests ask for WebKit's stand-in camera and microphone: without any
  // device the page is turned down before the request reaches the handler.
  if (g_getenv("STAGEGLASS_ENGINE_MOCK_CAPTURE") != nullptr)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  // The display is a virtual frame buffer or a remote one as often as a
  // local GPU; drawing in software is what keeps memory per view small.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (view->applicationName) {
    // Appended to WebKit's own user agent string, so sites still recognise the engine.
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " + *view->applicationName;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                           "user-content-manager", view->content, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  // A new widget has a floating reference; sinking it makes it the record's own. Without it the
  // first container would own the view, and leaveWindow would destroy it.
  g_object_ref_sink(view->web);
  // A transparent background: what lies behind shows where the page paints
  // nothing.
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view->web, &clear);
  // Lets the handlers below get from the web view back to its record through idOf. It has to be
  // set before any of them can run.
  g_object_set_data(G_OBJECT(view->web), "stageglass-view", GUINT_TO_POINTER(id));
  g_signal_connect(view->web, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(view->web, "load-failed", G_CALLBACK(loadFailed), nullptr);
  g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(processTerminated), nullptr);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view->web, "create", G_CALLBACK(createWindow), nullptr);
  g_signal_connect(view->web, "permission-request", G_CALLBACK(permissionRequest), nullptr);
  g_signal_connect(view->web, "run-file-chooser", G_CALLBACK(runFileChooser), nullptr);
  g_signal_connect(view->web, "script-dialog", G_CALLBACK(scriptDialog), nullptr);
  // Entered last, when the record is complete.
  views[id] = view;
}

// An empty input region lets pointer events fall through to what lies beneath; a null region
// restores the normal shape.
void applyInputShape(View* view, bool passThrough) {
  GtkWidget* widget = GTK_WIDGET(view->web);
  // Without a native window there is nothing to shape. The wish is kept on the widget by lookView,
  // and realized applies it later.
  if (!gtk_widget_get_realized(widget)) return;
  if (passThrough) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

// Runs each time the widget gets a native window, for instance after a move to another window, and
// applies the stored pass-through state again.
void realized(GtkWidget*, gpointer data) {
  View* view = viewOf(GPOINTER_TO_UINT(data));
  if (view == nullptr) return;
  applyInputShape(view, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view->web), "stageglass-through")) != 0);
}

// Converts a coordinate or length from the host to whole pixels: 10.5 gives 11, -2.5 gives -3, and
// NaN or infinity gives 0. Converting a double outside the int range is undefined, hence the
// limits.
int pixels(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  // At half the range, a position plus a size still fits an int: 1073741823 + 1073741823 =
  // 2147483646.
  if (rounded > INT_MAX / 2) return INT_MAX / 2;
  if (rounded < INT_MIN / 2) return INT_MIN / 2;
  return static_cast<int>(rounded);
}

// Puts a view into a window, moves it there, or takes it out. Window id 0, an unknown window or a
// view whose web process has ended all lead to taking it out.
void placeView(const Message& m) {
  View* view = viewOf(m.u(0));
  if (view == nullptr) return;
  const uint32_t windowId = m.u(1);
  auto window = windows.find(windowId);
  if (windowId == 0 || window == windows.end() || view->terminated) {
    leaveWindow(view);
    view->window = 0;
    return;
  }
  GtkWidget* widget = GTK_WIDGET(view->web);
  const int x = pixels(m.d(2)), y = pixels(m.d(3));
  // At least 1 by 1, so an empty or negative size from the host still gives a valid size request.
  const int width = std::max(1, pixels(m.d(4))), height = std::max(1, pixels(m.d(5)));
  // A widget can have one parent at a time, so it leaves the old window before it is put into the
  // new one.
  if (view->placed && view->window != windowId) leaveWindow(view);
  if (!view->placed) {
    // Connected first: a child put into a realized parent is realized there
    // and then, and each realization makes a new window without the shape.
    if (g_object_get_data(G_OBJECT(widget), "stageglass-realize") == nullptr) {
      // Connected once per widget and marked as such; a view that is placed repeatedly would
      // otherwise gather a handler for each time.
      g_signal_connect(widget, "realize", G_CALLBACK(realized), GUINT_TO_POINTER(view->id));
      g_object_set_data(G_OBJECT(widget), "stageglass-realize", GUINT_TO_POINTER(1));
    }
    gtk_fixed_put(GTK_FIXED(window->second.fixed), widget, x, y);
    view->placed = true;
  } else {
    gtk_fixed_move(GTK_FIXED(window->second.fixed), widget, x, y);
  }
  view->window = windowId;
  gtk_widget_set_size_request(widget, width, height);
  gtk_widget_show(widget);
  // The view placed last ends up on top, so the order in which the host sends its placements
  // decides how overlapping views are stacked.
  if (GdkWindow* own = gtk_widget_get_window(widget)) gdk_window_raise(own);
}

void lookView(const Message& m) {
  View* view = viewOf(m.u(0));
  if (view == nullptr) return;
  // 1.7 becomes 1, -0.2 becomes 0, and a value that is not finite counts as fully opaque.
  const double opacity = std::isfinite(m.d(1)) ? std::clamp(m.d(1), 0.0, 1.0) : 1.0;
  gtk_widget_set_opacity(GTK_WIDGET(view->web), opacity);
  // Stored before it is applied, so that a view not realized yet, or realized anew, gets the same
  // state from realized.
  g_object_set_data(G_OBJECT(view->web), "stageglass-through", GUINT_TO_POINTER(m.b(2) ? 1 : 0));
  applyInputShape(view, m.b(2));
}

// An evaluation's outcome for the host: the value as JSON (none for
// undefined), or the script's error.
void answerEvaluation(uint32_t request, JSCValue* value, GError* error) {
  // Takes over value and error, whichever is set, and releases it; the callers must not use them
  // afterwards.
  if (value == nullptr) {
    send(frame(Kind::evaluated, request, false, std::optional<std::string>{},
               std::string(error ? error->message : "the script failed")));
    if (error) g_error_free(error);
    return;
  }
  std::optional<std::string> json;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    // A value without a JSON form, such as a function, is sent as null. That differs from
    // undefined, for which no JSON is sent at all.
    json = text != nullptr ? std::string(text) : std::string("null");
    g_free(text);
  }
  g_object_unref(value);
  send(frame(Kind::evaluated, request, true, json, std::string()));
}

// A cover script's outcome is dropped.
void covered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// The request number travels as the callback's data, so the answer does not depend on the view's
// record still being there.
void called(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  answerEvaluation(GPOINTER_TO_UINT(data), value, error);
}

// Request 0 marks a script whose outcome nobody waits for; other numbers get exactly one evaluated
// message, also when the view is unknown.
void evaluate(const Message& m) {
  const uint32_t request = m.u(1);
  View* view = viewOf(m.u(0));
  if (view == nullptr) {
    if (request != 0) send(frame(Kind::evaluated, request, false, std::optional<std::string>{}, std::string("no such web view")));
    return;
  }
  const auto& world = m.o(2);
  const std::string& source = m.s(3);
  if (request == 0) {
    // A cover script: recorded, run in the main frame, its outcome dropped.
    view->evaluated.push_back({{"source", source}, {"frame", "main"}, {"world", world ? nlohmann::json(*world) : nlohmann::json()}});
    webkit_web_view_evaluate_javascript(view->web, source.c_str(), static_cast<gssize>(source.size()),
                                        world ? world->c_str() : nullptr, nullptr, nullptr, covered, nullptr);
    return;
  }
  // The test kit's evaluation: the expression's value, a promise awaited.
  const std::string body = "return await (\n" + source + "\n);";
  webkit_web_view_call_async_javascript_function(view->web, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 world ? world->c_str() : nullptr, nullptr, nullptr, called,
                                                 GUINT_TO_POINTER(request));
}

// Called by cairo repeatedly with successive pieces of the PNG, which are gathered in one string.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Answers the request once on each path: with the PNG bytes on success, otherwise with false and
// the error's text.
void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
  const uint32_t request = GPOINTER_TO_UINT(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    send(frame(Kind::snapshotTaken, request, false, std::string(error ? error->message : "no snapshot")));
    if (error) g_error_free(error);
    return;
  }
  std::string png;
  const auto status = cairo_surface_write_to_png_stream(surface, appendPng, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    send(frame(Kind::snapshotTaken, request, false, std::string(cairo_status_to_string(status))));
    return;
  }
  send(frame(Kind::snapshotTaken, request, true, png));
}

// Answers with a JSON picture of the view, partly from the record and partly read back from
// WebKit. An unknown view is answered with the JSON text null.
void describe(uint32_t id, uint32_t request) {
  View* view = viewOf(id);
  if (view == nullptr) {
    send(frame(Kind::described, request, std::string("null")));
    return;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  nlohmann::json scripts = nlohmann::json::array();
  for (const auto& script : view->scripts)
    scripts.push_back({{"source", script.source},
                       {"injectionTime", script.atStart ? "documentStart" : "documentEnd"},
                       {"mainFrameOnly", script.mainFrameOnly},
                       {"world", script.world}});
  nlohmann::json handlers = nlohmann::json::array();
  for (const auto& [world, name] : view->handlers) handlers.push_back({{"world", world}, {"name", name}});
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view->web);
  nlohmann::json state = {
      {"id", id},
      {"html", view->html ? nlohmann::json(*view->html) : nlohmann::json()},
      {"baseURL", view->baseURL ? nlohmann::json(*view->baseURL) : nlohmann::json()},
      {"loading", static_cast<bool>(webkit_web_view_is_loading(view->web))},
      {"mediaSuspended", view->suspended},
      {"contentProcess", view->terminated ? "terminated" : "running"},
      {"navigationDelegate", view->delegates},
      {"uiDelegate", view->delegates},
      {"drawsBackground", false},
      {"configuration",
       {{"dataStore", {{"persistent", !webkit_website_data_manager_is_ephemeral(data)}, {"id", 1}}},
        {"mediaTypesRequiringUserAction",
         webkit_settings_get_media_playback_requires_user_gesture(settings) ? "all" : "none"},
        {"allowsAirPlay", false},
        {"applicationNameForUserAgent",
         view->applicationName ? nlohmann::json(*view->applicationName) : nlohmann::json()},
        {"tabFocusesLinks", static_cast<bool>(webkit_settings_get_enable_tabs_to_links(settings))}}},
      {"userScripts", scripts},
      {"messageHandlers", handlers},
      {"evaluated", view->evaluated},
  };
  // Page text may hold bytes that are not valid UTF-8. By default the JSON library throws on them;
  // here they are replaced, so the answer still goes out.
  send(frame(Kind::described, request, state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Order matters: the record leaves views first, so signals raised during the teardown find no
// view; then held requests are settled while the web view still exists; the references and the
// record go last.
void destroyView(uint32_t id) {
  auto found = views.find(id);
  if (found == views.end()) return;
  View* view = found->second;
  views.erase(found);
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second.view != id) { ++it; continue; }
    settleByDefault(it->second);
    it = pending.erase(it);
  }
  // The content manager could outlive this call through other references, so its message handler
  // is disconnected explicitly.
  g_signal_handlers_disconnect_by_data(view->content, GUINT_TO_POINTER(id));
  leaveWindow(view);
  webkit_web_view_stop_loading(view->web);
  gtk_widget_destroy(GTK_WIDGET(view->web));
  g_object_unref(view->web);
  g_object_unref(view->content);
  delete view;
}

// The host's answer by number. 1 means yes for a navigation, a capture request or a confirm
// dialog, and other values mean no. Files need paths, so for them any number cancels; alerts and
// prompts just close.
void answer(uint32_t request, uint32_t value) {
  auto wait = take(request);
  if (!wait) return;
  switch (wait->what) {
    case Waiting::policy:
      if (value == 1) webkit_policy_decision_use(WEBKIT_POLICY_DECISION(wait->object));
      else webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(wait->object));
      break;
    case Waiting::permission:
      // Granting is the host's to say; "prompt" has no panel here, so it is
      // a refusal too.
      if (value == 1) webkit_permission_request_allow(WEBKIT_PERMISSION_REQUEST(wait->object));
      else webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(wait->object));
      break;
    case Waiting::files: webkit_file_chooser_request_cancel(WEBKIT_FILE_CHOOSER_REQUEST(wait->object)); break;
    case Waiting::dialog: {
      auto* dialog = static_cast<WebKitScriptDialog*>(wait->object);
      if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, value == 1);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
      // The dialog is already released, so the g_object_unref after the switch must be skipped.
      return;
    }
  }
  g_object_unref(wait->object);
}

void answerText(uint32_t request, const std::optional<std::string>& text) {
  auto wait = take(request);
  if (!wait) return;
  if (wait->what != Waiting::dialog) {
    // The entry has already left pending, so an answer of the wrong type still has to settle it;
    // otherwise the page would wait for good.
    settleByDefault(*wait);
    return;
  }
  auto* dialog = static_cast<WebKitScriptDialog*>(wait->object);
  // A prompt closed without text answers null to the page.
  if (text && webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT)
    webkit_script_dialog_prompt_set_text(dialog, text->c_str());
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// An answer that chose nothing, or chose with an empty list, cancels the request.
void answerFiles(uint32_t request, bool chosen, const std::vector<std::string>& paths) {
  auto wait = take(request);
  if (!wait) return;
  if (wait->what != Waiting::files) {
    settleByDefault(*wait);
    return;
  }
  auto* chooser = WEBKIT_FILE_CHOOSER_REQUEST(wait->object);
  if (chosen && !paths.empty()) {
    std::vector<const gchar*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    // WebKit expects a list that ends in a null pointer. The entries point into paths, which
    // outlives the call.
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(chooser, list.data());
  } else {
    webkit_file_chooser_request_cancel(chooser);
  }
  g_object_unref(chooser);
}

// Sends each decoded message to its function. The small requests are carried out here, and those
// naming an unknown view fall through without effect, except a snapshot, which is answered with a
// failure.
void handle(const Message& m) {
  switch (m.kind) {
    case Kind::openWindow: return openWindow(m.u(0), m.u(1), m.u(2));
    case Kind::closeWindow: return closeWindow(m.u(0));
    case Kind::createView: return createView(m);
    case Kind::placeView: return placeView(m);
    case Kind::lookView: return lookView(m);
    case Kind::load:
      if (View* view = viewOf(m.u(0))) {
        // Kept for describe; WebKit gets the same text.
        view->html = m.s(1);
        view->baseURL = m.s(2);
        webkit_web_view_load_html(view->web, m.s(1).c_str(), m.s(2).c_str());
      }
      return;
    case Kind::stop:
      if (View* view = viewOf(m.u(0))) webkit_web_view_stop_loading(view->web);
      return;
    case Kind::suspend:
      if (View* view = viewOf(m.u(0))) {
        view->suspended = m.b(1);
        // The extension pauses or resumes the media in each frame and applies the state to frames
        // made later. Its reply is not waited for.
        webkit_web_view_send_message_to_page(view->web,
                                             webkit_user_message_new(engine_shared::suspendMessage, g_variant_new_boolean(m.b(1))),
                                             nullptr, nullptr, nullptr);
      }
      return;
    case Kind::evaluate: return evaluate(m);
    case Kind::removeHandler:
      if (View* view = viewOf(m.u(0))) {
        // WebKit takes the name before the world, while the message and the record have the world
        // first.
        webkit_user_content_manager_unregister_script_message_handler_in_world(view->content, m.s(2).c_str(),
                                                                               m.s(1).c_str());
        std::erase(view->handlers, std::make_pair(m.s(1), m.s(2)));
      }
      return;
    case Kind::delegates:
      if (View* view = viewOf(m.u(0))) view->delegates = m.b(1);
      return;
    case Kind::snapshot:
      if (View* view = viewOf(m.u(0))) {
        webkit_web_view_get_snapshot(view->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     snapshotTaken, GUINT_TO_POINTER(m.u(1)));
      } else {
        send(frame(Kind::snapshotTaken, m.u(1), false, std::string("no such web view")));
      }
      return;
    case Kind::terminate:
      // The record is updated when WebKit reports the end through processTerminated, not here.
      if (View* view = viewOf(m.u(0))) webkit_web_view_terminate_web_process(view->web);
      return;
    case Kind::describe: return describe(m.u(0), m.u(1));
    case Kind::allowCertificate: {
      GError* error = nullptr;
      // The message holds the host name and then the certificate as PEM text. Text that cannot be
      // parsed changes nothing and is not reported.
      GTlsCertificate* certificate = g_tls_certificate_new_from_pem(m.s(1).c_str(), static_cast<gssize>(m.s(1).size()), &error);
      if (certificate == nullptr) {
        if (error) g_error_free(error);
        return;
      }
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, m.s(0).c_str());
      g_object_unref(certificate);
      return;
    }
    case Kind::destroyView: return destroyView(m.u(0));
    case Kind::answer: return answer(m.u(0), m.u(1));
    case Kind::answerText: return answerText(m.u(0), m.o(1));
    case Kind::answerFiles: return answerFiles(m.u(0), m.b(1), m.l(2));
    default: return;  // a kind the host never sends
  }
}

// Empties the socket into inbox before handling anything. With 150000 bytes waiting, full reads
// bring 65536, 65536 and 18928, and the next one fails with EAGAIN and ends the loop. That needs
// the non-blocking mode set in main; otherwise the last recv would halt the whole main loop.
gboolean readable(gint, GIOCondition condition, gpointer) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(channel, buffer, sizeof buffer, 0);
    if (got > 0) {
      inbox.feed(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    quit();  // the host is gone
  }
  while (auto body = inbox.next()) {
    if (auto message = engine_protocol::decode(*body)) handle(*message);
  }
  // A stream that can no longer be followed is a host that cannot be served.
  if (inbox.broken()) quit();
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) quit();
  return G_SOURCE_CONTINUE;
}

// Runs when WebKit is about to start web processes, so folder has to stay allocated after main has
// connected it.
void initializeExtensions(WebKitWebContext* web, gpointer folder) {
  webkit_web_context_set_web_extensions_directory(web, static_cast<const char*>(folder));
  webkit_web_context_set_web_extensions_initialization_user_data(web, g_variant_new_string(inputWorldName));
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the host with the channel as descriptor 3 and "--channel".
  if (argc != 2 || std::string(argv[1]) != "--channel") return 2;
  channel = 3;
  // Fails when descriptor 3 is not open, that is, when the helper was not started by a host.
  if (fcntl(channel, F_GETFD) < 0) return 2;
  // The kernel signals only a parent death that comes after prctl. Comparing the parent before and
  // after catches one that died in between, which would otherwise leave the helper running alone.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  fcntl(channel, F_SETFL, fcntl(channel, F_GETFL) | O_NONBLOCK);
  // Keeps the web processes from inheriting the socket; a copy there would hold it open after the
  // helper is gone, and the host would not see it close.
  fcntl(channel, F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  // Placement by window ids is an X11 matter.
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) {
    // No display: the host learns it from the channel closing.
    return 3;
  }

  // The extension folder is looked up beside the executable itself, so the result does not depend
  // on the working directory unless the link cannot be read.
  char* self = g_file_read_link("/proc/self/exe", nullptr);
  char* folder = self ? g_path_get_dirname(self) : g_strdup(".");
  char* extensions = g_build_filename(folder, engine_shared::extensionFolder, nullptr);
  g_free(folder);
  g_free(self);

  context = webkit_web_context_new_ephemeral();
  // Connected before any view exists, since the first view may start a web process and the
  // extension must be known by then.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initializeExtensions), extensions);
  // Keeps WebKit's caches small, which suits pages handed over as HTML.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);
  gtk_main();
  return 0;
}
