#include "signals.h"

#include <optional>

#include "certificates.h"
#include "shared.h"
#include "socket.h"
#include "waits.h"
#include "watch.h"

namespace helper {
namespace {

namespace wire = engine_protocol;

void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const uint32_t id = GPOINTER_TO_UINT(data);
  View* view = viewOf(id);
  if (view == nullptr || !view->delegates) return;
  JSCValue* wrapped = webkit_javascript_result_get_js_value(result);
  // The extension labels every body: a string by its frame's mark in front,
  // anything else as { mainFrame, body }. What has no label did not come
  // through it and is not believed.
  if (jsc_value_is_string(wrapped)) {
    char* chars = jsc_value_to_string(wrapped);
    const char mark = chars != nullptr ? chars[0] : '\0';
    if (mark == engine_shared::mainFrameMark || mark == engine_shared::subFrameMark) {
      send(wire::ScriptMessage{.view = id, .mainFrame = mark == engine_shared::mainFrameMark,
                               .body = wire::BodyKind::string, .text = chars + 1});
    }
    g_free(chars);
    return;
  }
  if (!jsc_value_is_object(wrapped)) return;
  JSCValue* main = jsc_value_object_get_property(wrapped, "mainFrame");
  JSCValue* body = jsc_value_object_get_property(wrapped, "body");
  const bool labelled = jsc_value_is_boolean(main);
  wire::ScriptMessage message{.view = id, .mainFrame = labelled && jsc_value_to_boolean(main)};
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
  if (jsc_value_is_object(body) && !jsc_value_is_array(body) && !jsc_value_is_function(body)) {
    message.body = wire::BodyKind::dictionary;
    message.event = member("event");
    message.url = member("url");
  }
  g_object_unref(main);
  g_object_unref(body);
  if (!labelled) return;
  send(message);
}

void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer) {
  View* view = viewOf(web);
  if (view == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) view->loadFailed = false;
  if (event != WEBKIT_LOAD_FINISHED || view->loadFailed || !view->delegates) return;
  send(wire::Finished{.view = view->id});
}

gboolean loadFailed(WebKitWebView* web, WebKitLoadEvent, gchar*, GError*, gpointer) {
  if (View* view = viewOf(web)) view->loadFailed = true;
  return FALSE;
}

void processTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
  if (View* view = viewOf(web)) endPage(view);
}

std::string uriOf(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri != nullptr ? uri : "";
}

gboolean decidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Before the navigation connects anywhere: a network process started
  // since the last one knows no certificate yet.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) reassertCertificates();
  View* view = viewOf(web);
  if (view == nullptr || !view->delegates) return FALSE;
  wire::Navigation navigation{.view = view->id};
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    navigation.linkActivated =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The action stage does not say which frame it targets; only a link
    // activation is decided here. Everything else is decided when its
    // response arrives, which does say. A new window that is not a link
    // goes on to "create", which refuses it.
    if (!navigation.linkActivated) return FALSE;
    navigation.url = uriOf(webkit_navigation_action_get_request(action));
    navigation.target =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? wire::TargetFrame::none : wire::TargetFrame::main;
  } else {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    navigation.url = uriOf(webkit_response_policy_decision_get_request(response));
    navigation.target = webkit_response_policy_decision_is_main_frame_main_resource(response) ? wire::TargetFrame::main
                                                                                              : wire::TargetFrame::sub;
  }
  navigation.request = hold(Waiting::policy, view->id, decision);
  // A navigation the host cannot be asked about (its URL is larger than a
  // message may be) is refused, never let through unasked.
  if (!send(navigation)) answer(navigation.request, 0);
  return TRUE;
}

GtkWidget* createWindow(WebKitWebView* web, WebKitNavigationAction*, gpointer) {
  View* view = viewOf(web);
  if (view != nullptr && view->delegates) send(wire::NewWindow{.view = view->id});
  return nullptr;
}

gboolean permissionRequest(WebKitWebView* web, WebKitPermissionRequest* request, gpointer) {
  View* view = viewOf(web);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || view == nullptr || !view->delegates) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  send(wire::Capture{.view = view->id, .request = hold(Waiting::permission, view->id, request)});
  return TRUE;
}

gboolean runFileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer) {
  View* view = viewOf(web);
  if (view == nullptr || !view->delegates) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  send(wire::FilePanel{.view = view->id, .request = hold(Waiting::files, view->id, request), .multiple = multiple});
  return TRUE;
}

gboolean scriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer) {
  View* view = viewOf(web);
  wire::Dialog asked;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: asked.type = wire::DialogKind::alert; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: asked.type = wire::DialogKind::confirm; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: asked.type = wire::DialogKind::prompt; break;
    default:
      // Leaving the page is never asked about: no panel is ever shown.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
  }
  if (view == nullptr || !view->delegates) return TRUE;  // closed unanswered: false, null
  asked.view = view->id;
  asked.message = webkit_script_dialog_get_message(dialog);
  if (asked.type == wire::DialogKind::prompt) asked.defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
  asked.request = hold(Waiting::dialog, view->id, dialog);
  // One the host cannot be asked about is closed unanswered, as the host
  // would answer it, rather than holding the page for good.
  if (!send(asked)) answer(asked.request, 0);
  return TRUE;
}

}  // namespace

void connectSignals(View* view, const std::string& handlerName) {
  if (!handlerName.empty()) {
    const std::string signal = "script-message-received::" + handlerName;
    g_signal_connect(view->content, signal.c_str(), G_CALLBACK(scriptMessage), GUINT_TO_POINTER(view->id));
  }
  g_signal_connect(view->web, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(view->web, "load-failed", G_CALLBACK(loadFailed), nullptr);
  g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(processTerminated), nullptr);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view->web, "create", G_CALLBACK(createWindow), nullptr);
  g_signal_connect(view->web, "permission-request", G_CALLBACK(permissionRequest), nullptr);
  g_signal_connect(view->web, "run-file-chooser", G_CALLBACK(runFileChooser), nullptr);
  g_signal_connect(view->web, "script-dialog", G_CALLBACK(scriptDialog), nullptr);
}

}  // namespace helper
