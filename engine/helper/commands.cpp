#include "commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <gdk/gdkx.h>
#include <tuple>
#include <type_traits>

#include "certificates.h"
#include "embedding.h"
#include "shared.h"
#include "signals.h"
#include "socket.h"
#include "state.h"
#include "views.h"
#include "waits.h"
#include "watch.h"

namespace helper {
namespace {

namespace wire = engine_protocol;

void handle(const wire::OpenWindow& m) {
  if (windows.count(m.window) != 0 || m.width == 0 || m.height == 0 || m.width > 16384 || m.height > 16384) {
    send(wire::WindowOpened{.window = m.window, .xid = 0});
    return;
  }
  Window window;
  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window.window), static_cast<gint>(m.width), static_cast<gint>(m.height));
  gtk_widget_set_size_request(window.window, static_cast<gint>(m.width), static_cast<gint>(m.height));
  gtk_window_set_resizable(GTK_WINDOW(window.window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window.window), FALSE);
  // Closing belongs to the host: a window manager's close button hides nothing.
  g_signal_connect(window.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  window.layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window.window), window.layout);
  gtk_widget_show_all(window.window);
  gtk_window_move(GTK_WINDOW(window.window), 0, 0);
  GdkWindow* native = gtk_widget_get_window(window.window);
  const uint32_t xid = native != nullptr ? static_cast<uint32_t>(gdk_x11_window_get_xid(native)) : 0;
  windows[m.window] = window;
  send(wire::WindowOpened{.window = m.window, .xid = xid});
}

void handle(const wire::CloseWindow& m) {
  auto found = windows.find(m.window);
  if (found == windows.end()) return;
  for (auto& [viewId, view] : views) {
    if (view->window == m.window) {
      leaveWindow(view);
      view->window = 0;
    }
  }
  gtk_widget_destroy(found->second.window);
  windows.erase(found);
}

void handle(const wire::CreateView& m) {
  if (m.view == 0 || views.count(m.view) != 0) return;
  auto* view = new View;
  view->id = m.view;
  view->content = webkit_user_content_manager_new();
  const bool handlerRegistered =
      !m.handlerName.empty() && webkit_user_content_manager_register_script_message_handler_in_world(
                                    view->content, m.handlerName.c_str(), m.handlerWorld.c_str());
  WebKitUserScript* user = webkit_user_script_new_for_world(
      m.scriptSource.c_str(),
      m.scriptMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      m.scriptAtStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      m.scriptWorld.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, user);
  webkit_user_script_unref(user);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, m.mediaNeedsGesture);
  webkit_settings_set_media_playback_allows_inline(settings, TRUE);
  webkit_settings_set_enable_tabs_to_links(settings, m.tabFocusesLinks);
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
  if (m.applicationName) {
    const std::string agent = std::string(webkit_settings_get_user_agent(settings)) + " " + *m.applicationName;
    webkit_settings_set_user_agent(settings, agent.c_str());
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                           "user-content-manager", view->content, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_ref_sink(view->web);
  // A transparent background: what lies behind shows where the page paints
  // nothing.
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view->web, &clear);
  labelView(view->web, m.view);
  connectSignals(view, handlerRegistered ? m.handlerName : std::string());
  watchView(view);
  recordCreated(m, handlerRegistered);
  views[m.view] = view;
}

void applyInputShape(View* view, bool passThrough) {
  GtkWidget* widget = GTK_WIDGET(view->web);
  if (!gtk_widget_get_realized(widget)) return;
  if (passThrough) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

void realized(GtkWidget*, gpointer data) {
  View* view = viewOf(GPOINTER_TO_UINT(data));
  if (view == nullptr) return;
  applyInputShape(view, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view->web), "stageglass-through")) != 0);
}

int pixels(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  if (rounded > INT_MAX / 2) return INT_MAX / 2;
  if (rounded < INT_MIN / 2) return INT_MIN / 2;
  return static_cast<int>(rounded);
}

void handle(const wire::PlaceView& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  auto window = windows.find(m.window);
  if (m.window == 0 || window == windows.end() || view->terminated) {
    leaveWindow(view);
    view->window = 0;
    return;
  }
  GtkWidget* widget = GTK_WIDGET(view->web);
  const int x = pixels(m.x), y = pixels(m.y);
  const int width = std::max(1, pixels(m.width)), height = std::max(1, pixels(m.height));
  unembed(view);
  if (view->placed && view->window != m.window) leaveWindow(view);
  if (!view->placed) {
    // Connected first: a child put into a realized parent is realized there
    // and then, and each realization makes a new window without the shape.
    if (g_object_get_data(G_OBJECT(widget), "stageglass-realize") == nullptr) {
      g_signal_connect(widget, "realize", G_CALLBACK(realized), GUINT_TO_POINTER(view->id));
      g_object_set_data(G_OBJECT(widget), "stageglass-realize", GUINT_TO_POINTER(1));
    }
    gtk_layout_put(GTK_LAYOUT(window->second.layout), widget, x, y);
    view->placed = true;
  } else {
    gtk_layout_move(GTK_LAYOUT(window->second.layout), widget, x, y);
  }
  view->window = m.window;
  gtk_widget_set_size_request(widget, width, height);
  gtk_widget_show(widget);
  if (GdkWindow* own = gtk_widget_get_window(widget)) gdk_window_raise(own);
}

// In an application's window. The frame comes in the window's
// device-independent pixels and is laid out in device pixels; the page is
// zoomed by the same scale, so that it lays out in the pixels the
// application measures in.
void handle(const wire::EmbedView& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  if (m.xid == 0 || view->terminated) {
    leaveWindow(view);
    view->window = 0;
    return;
  }
  const double scale = std::isfinite(m.scale) && m.scale >= 0.25 && m.scale <= 16 ? m.scale : 1.0;
  const PixelFrame frame{pixels(m.x * scale), pixels(m.y * scale), std::max(1, pixels(m.width * scale)),
                         std::max(1, pixels(m.height * scale))};
  if (view->placed) leaveWindow(view);
  view->window = 0;
  if (view->scale != scale) {
    view->scale = scale;
    webkit_web_view_set_zoom_level(view->web, scale);
  }
  if (!embed(view, m.xid, static_cast<pid_t>(m.owner), frame)) hostVanished(m.view);
}

void handle(const wire::LookView& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  lookEmbedded(view, !(std::isfinite(m.opacity) && m.opacity <= 0), m.passThrough);
  const double opacity = std::isfinite(m.opacity) ? std::clamp(m.opacity, 0.0, 1.0) : 1.0;
  gtk_widget_set_opacity(GTK_WIDGET(view->web), opacity);
  g_object_set_data(G_OBJECT(view->web), "stageglass-through", GUINT_TO_POINTER(m.passThrough ? 1 : 0));
  applyInputShape(view, m.passThrough);
}

void handle(const wire::Load& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  recordLoaded(m.view, m.html, m.baseURL);
  reassertCertificates();
  loadAsked(view);
  webkit_web_view_load_html(view->web, m.html.c_str(), m.baseURL.c_str());
}

void handle(const wire::Stop& m) {
  if (View* view = viewOf(m.view)) webkit_web_view_stop_loading(view->web);
}

void handle(const wire::Suspend& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  recordSuspended(m.view, m.suspended);
  webkit_web_view_send_message_to_page(
      view->web, webkit_user_message_new(engine_shared::suspendMessage, g_variant_new_boolean(m.suspended)), nullptr,
      nullptr, nullptr);
}

// Why an answer did not come as asked: it would not fit in a message.
std::string tooLarge(const char* what) {
  return std::string("the ") + what + " is larger than a message to the host may be (" +
         std::to_string(wire::maxFrame >> 20) + " MiB)";
}

// An evaluation's outcome for the host: the value as JSON (none for
// undefined), or the script's error.
void answerEvaluation(uint32_t request, JSCValue* value, GError* error) {
  if (value == nullptr) {
    send(wire::Evaluated{.request = request, .ok = false, .error = error ? error->message : "the script failed"});
    if (error) g_error_free(error);
    return;
  }
  wire::Evaluated evaluated{.request = request, .ok = true};
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    evaluated.json = text != nullptr ? std::string(text) : std::string("null");
    g_free(text);
  }
  g_object_unref(value);
  if (!send(evaluated)) send(wire::Evaluated{.request = request, .ok = false, .error = tooLarge("value")});
}

// A cover script's outcome is dropped.
void covered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

void called(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  answerEvaluation(GPOINTER_TO_UINT(data), value, error);
}

void handle(const wire::Evaluate& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) {
    if (m.request != 0) send(wire::Evaluated{.request = m.request, .ok = false, .error = "no such web view"});
    return;
  }
  const char* world = m.world ? m.world->c_str() : nullptr;
  if (m.request == 0) {
    // A cover script: recorded, run in the main frame, its outcome dropped.
    recordCovered(m.view, m.source, m.world);
    webkit_web_view_evaluate_javascript(view->web, m.source.c_str(), static_cast<gssize>(m.source.size()), world,
                                        nullptr, nullptr, covered, nullptr);
    return;
  }
  // The test kit's evaluation: the expression's value, a promise awaited.
  const std::string body = "return await (\n" + m.source + "\n);";
  webkit_web_view_call_async_javascript_function(view->web, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 world, nullptr, nullptr, called, GUINT_TO_POINTER(m.request));
}

void handle(const wire::RemoveHandler& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) return;
  webkit_user_content_manager_unregister_script_message_handler_in_world(view->content, m.name.c_str(),
                                                                         m.world.c_str());
  recordHandlerRemoved(m.view, m.world, m.name);
}

void handle(const wire::Delegates& m) {
  if (View* view = viewOf(m.view)) view->delegates = m.on;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
  const uint32_t request = GPOINTER_TO_UINT(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    send(wire::SnapshotTaken{.request = request, .ok = false, .pngOrError = error ? error->message : "no snapshot"});
    if (error) g_error_free(error);
    return;
  }
  std::string png;
  const auto status = cairo_surface_write_to_png_stream(surface, appendPng, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    send(wire::SnapshotTaken{.request = request, .ok = false, .pngOrError = cairo_status_to_string(status)});
    return;
  }
  if (!send(wire::SnapshotTaken{.request = request, .ok = true, .pngOrError = std::move(png)}))
    send(wire::SnapshotTaken{.request = request, .ok = false, .pngOrError = tooLarge("snapshot")});
}

void handle(const wire::Snapshot& m) {
  View* view = viewOf(m.view);
  if (view == nullptr) {
    send(wire::SnapshotTaken{.request = m.request, .ok = false, .pngOrError = "no such web view"});
    return;
  }
  webkit_web_view_get_snapshot(view->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshotTaken, GUINT_TO_POINTER(m.request));
}

void handle(const wire::Terminate& m) {
  if (View* view = viewOf(m.view)) webkit_web_view_terminate_web_process(view->web);
}

void handle(const wire::Describe& m) { send(wire::Described{.request = m.request, .json = describe(m.view)}); }

void handle(const wire::AllowCertificate& m) { allowCertificate(m.host, m.pem); }

void handle(const wire::DestroyView& m) { destroyView(m.view); }

// Answered before anything queued after it is read: the host learns only
// that this loop still turns.
void handle(const wire::Ping& m) { send(wire::Pong{.sequence = m.sequence}); }

void handle(const wire::Answer& m) { answer(m.request, m.value); }
void handle(const wire::AnswerText& m) { answerText(m.request, m.text); }
void handle(const wire::AnswerFiles& m) { answerFiles(m.request, m.chosen, m.paths); }

// A kind the host never sends.
template <class Other>
void handle(const Other&) {}

// GLib and WebKit take every string they are given as UTF-8, and some of
// them abort on anything else (a world's name does), so text that is not
// UTF-8 never reaches them. A NUL inside is not what makes text unreadable:
// it is let through, and the call sees the text up to it, as before.
bool utf8(const std::string& text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char* stop = nullptr;
    if (g_utf8_validate(at, end - at, &stop)) return true;
    if (stop == end || *stop != '\0') return false;
    at = stop + 1;
  }
  return true;
}
bool utf8(const std::optional<std::string>& text) { return !text || utf8(*text); }
bool utf8(const std::vector<std::string>& list) {
  return std::all_of(list.begin(), list.end(), [](const std::string& text) { return utf8(text); });
}
template <class Field, std::enable_if_t<std::is_arithmetic_v<Field> || std::is_enum_v<Field>, int> = 0>
bool utf8(const Field&) {
  return true;
}

template <class M>
bool textIsUtf8(const M& message) {
  return std::apply([](const auto&... field) { return (utf8(field) && ...); }, M::fields(message));
}

// A message whose text is not UTF-8 is refused; one the host waits on is
// answered all the same, so nothing waits for good.
void refuse(const wire::CreateView& m) {
  if (m.view != 0 && views.count(m.view) == 0) send(wire::Terminated{.view = m.view});
}
void refuse(const wire::Evaluate& m) {
  if (m.request != 0) send(wire::Evaluated{.request = m.request, .ok = false, .error = "the script is not UTF-8 text"});
}
void refuse(const wire::AnswerText& m) { answerText(m.request, std::nullopt); }
void refuse(const wire::AnswerFiles& m) { answerFiles(m.request, false, {}); }
template <class Other>
void refuse(const Other&) {}

}  // namespace

void destroyView(uint32_t id) {
  auto found = views.find(id);
  if (found == views.end()) return;
  View* view = found->second;
  views.erase(found);
  unwatchView(view);
  releaseView(id);
  forgetRecord(id);
  g_signal_handlers_disconnect_by_data(view->content, GUINT_TO_POINTER(id));
  leaveWindow(view);
  webkit_web_view_stop_loading(view->web);
  gtk_widget_destroy(GTK_WIDGET(view->web));
  g_object_unref(view->web);
  g_object_unref(view->content);
  delete view;
}

void hostVanished(uint32_t id) {
  if (viewOf(id) == nullptr) return;
  destroyView(id);
  send(wire::HostGone{.view = id});
}

void handle(const wire::Message& message) {
  std::visit(
      [](const auto& m) {
        if (textIsUtf8(m)) handle(m);
        else refuse(m);
      },
      message);
}

}  // namespace helper
