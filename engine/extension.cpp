// The engine's web-process extension. WebKit loads it into every web process
// it starts for the helper. It does the two things the UI process cannot ask
// of WebKitGTK: it tells which frame a script message came from, and it
// pauses and holds every media element of every frame of a page.
//
// Both live in the input script's world, one instance per frame: the
// handlers' postMessage is wrapped so that each body travels labelled (a
// string with its frame's mark first, anything else as { mainFrame, body }),
// and a suspension switch is kept beside it. Page scripts run in another
// world and reach neither.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

#include "shared.h"

namespace {

struct PageState {
  bool suspended = false;
  // Frames seen in this page, held weakly: a frame that is gone is skipped.
  std::vector<std::pair<guint64, GWeakRef*>> frames;
};

WebKitScriptWorld* inputWorld = nullptr;
// The handler's name and the frames' marks as JavaScript string literals.
std::string handlerNameLiteral, mainMarkLiteral, subMarkLiteral;
std::map<guint64, PageState> pages;  // by page id

// The label goes on the handlers' prototype, not on the handler's wrapper:
// nothing holds a wrapper once a lookup's result is dropped, so a garbage
// collection takes it, and the next lookup makes a fresh one from the
// prototype, which this frame's window object keeps for as long as it lives.
const char* frameScript = R"JS((function (main, suspended, name, mark) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[name];
  const shared = handler && Object.getPrototypeOf(handler);
  if (shared && !Object.prototype.hasOwnProperty.call(shared, '__stageglassLabelled')) {
    const post = shared.postMessage;
    const apply = Reflect.apply;
    Object.defineProperty(shared, 'postMessage', {
      value: function (body) {
        return apply(post, this, [typeof body === 'string' ? mark + body : { mainFrame: main, body: body }]);
      },
      writable: false, configurable: false
    });
    Object.defineProperty(shared, '__stageglassLabelled', { value: true });
  }
  let on = suspended;
  const held = new Set();
  const holdAll = function () {
    for (const media of document.querySelectorAll('video,audio')) {
      if (!media.paused) { held.add(media); media.pause(); }
    }
  };
  window.addEventListener('play', function (event) {
    if (on && event.target instanceof HTMLMediaElement) { held.add(event.target); event.target.pause(); }
  }, true);
  Object.defineProperty(globalThis, '__stageglassSuspend', {
    configurable: true,
    value: function (suspend) {
      on = suspend;
      if (suspend) { holdAll(); return; }
      const list = Array.from(held);
      held.clear();
      for (const media of list) { const started = media.play(); if (started) started.catch(function () {}); }
    }
  });
  if (on) holdAll();
}))JS";

// A string as a JavaScript string literal: quotes, backslashes and every
// control character escaped.
std::string quoted(const char* text) {
  std::string literal = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      literal += '\\';
      literal += *c;
    } else if (byte < 0x20) {
      static const char digits[] = "0123456789abcdef";
      literal += "\\u00";
      literal += digits[byte >> 4];
      literal += digits[byte & 15];
    } else {
      literal += *c;
    }
  }
  return literal + "\"";
}

void runInFrame(WebKitFrame* frame, const std::string& source) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, inputWorld);
  if (context == nullptr) return;
  JSCValue* result = jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
  if (result != nullptr) g_object_unref(result);
  // An exception thrown here must not linger for the page's next script.
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  PageState& state = pages[webkit_web_page_get_id(page)];
  const guint64 id = webkit_frame_get_id(frame);
  bool known = false;
  for (auto& [frameId, ref] : state.frames) {
    if (frameId != id) continue;
    known = true;
    GObject* alive = static_cast<GObject*>(g_weak_ref_get(ref));
    if (alive == nullptr) g_weak_ref_set(ref, frame);
    else g_object_unref(alive);
  }
  if (!known) {
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, frame);
    state.frames.emplace_back(id, ref);
  }
  std::string source = frameScript;
  const bool main = webkit_frame_is_main_frame(frame);
  source += main ? "(true," : "(false,";
  source += state.suspended ? "true," : "false,";
  source += handlerNameLiteral + ",";
  source += main ? mainMarkLiteral : subMarkLiteral;
  source += ")";
  runInFrame(frame, source);
}

gboolean userMessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), engine_shared::suspendMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)) return TRUE;
  const bool suspend = g_variant_get_boolean(parameters);
  PageState& state = pages[webkit_web_page_get_id(page)];
  state.suspended = suspend;
  const std::string source = suspend ? "globalThis.__stageglassSuspend && globalThis.__stageglassSuspend(true)"
                                     : "globalThis.__stageglassSuspend && globalThis.__stageglassSuspend(false)";
  for (auto it = state.frames.begin(); it != state.frames.end();) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(it->second));
    if (frame == nullptr) {
      g_weak_ref_clear(it->second);
      g_free(it->second);
      it = state.frames.erase(it);
      continue;
    }
    runInFrame(frame, source);
    g_object_unref(frame);
    ++it;
  }
  // The UI process waits for no answer; one is still sent so that WebKit
  // does not warn about a message left unanswered.
  webkit_user_message_send_reply(message, webkit_user_message_new(engine_shared::suspendMessage, nullptr));
  return TRUE;
}

void pageGone(gpointer data, GObject*) {
  auto found = pages.find(GPOINTER_TO_SIZE(data));
  if (found == pages.end()) return;
  for (auto& [id, ref] : found->second.frames) {
    g_weak_ref_clear(ref);
    g_free(ref);
  }
  pages.erase(found);
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  pages[webkit_web_page_get_id(page)];
  g_object_weak_ref(G_OBJECT(page), pageGone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
  g_signal_connect(page, "user-message-received", G_CALLBACK(userMessageReceived), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                 const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) return;
  handlerNameLiteral = quoted(engine_shared::messageHandler);
  mainMarkLiteral = quoted(std::string(1, engine_shared::mainFrameMark).c_str());
  subMarkLiteral = quoted(std::string(1, engine_shared::subFrameMark).c_str());
  inputWorld = webkit_script_world_new_with_name(g_variant_get_string(variant, nullptr));
  g_signal_connect(inputWorld, "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
