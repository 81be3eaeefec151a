/*
 * Turns a helper message about a view into a call on the model view and sends the outcome back
 * under the same request number. dispatch() picks the on() overload for the message's type. An
 * overload whose message carries a request answers it even when the view is gone, with a refusal,
 * so the request is not left open; a message without one is then dropped.
 */
#include "engine_dispatch.h"

#include "engine_connection.h"
#include "engine_view.h"
#include "engine_windows.h"

namespace engine_proxy {
namespace {

namespace wire = engine_protocol;

// The live view a message names, or none.
template <class M>
EngineView* viewOf(const M& message) {
  // Being found is not enough: a view that is no longer alive counts as gone, so callers need to
  // test only for null.
  EngineView* view = viewNamed(message.view);
  return view != nullptr && view->alive() ? view : nullptr;
}

void answerWith(uint32_t request, bool yes) { send(wire::Answer{.request = request, .value = yes ? 1u : 0u}); }

// Only dictionary and string bodies carry a value; the other kind leaves the ScriptValue as
// constructed, and the handler still gets its message.
desktop::ScriptValue bodyOf(const wire::ScriptMessage& m) {
  desktop::ScriptValue body;
  switch (m.body) {
    case wire::BodyKind::dictionary:
      body.type = desktop::ScriptValue::Type::dictionary;
      // The list holds pointers, so the optional texts are not copied into it. An absent member is
      // left out rather than stored as empty: with an event and no url, the dictionary has the
      // single key "event".
      for (const auto& [name, value] : {std::pair<const char*, const std::optional<std::string>*>{"event", &m.event},
                                        {"url", &m.url}}) {
        if (!*value) continue;
        desktop::ScriptValue member;
        member.type = desktop::ScriptValue::Type::string;
        member.string = **value;
        body.dictionary[name] = std::move(member);
      }
      break;
    case wire::BodyKind::string:
      body.type = desktop::ScriptValue::Type::string;
      body.string = m.text;
      break;
    case wire::BodyKind::other: break;
  }
  return body;
}

void on(const wire::ScriptMessage& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return;
  auto model = view->model();  // kept for the call: a delegate may close the player
  const auto& handlers = model->configuration().userContentController->handlers();
  if (handlers.empty()) return;
  desktop::ScriptMessage message;
  message.body = bodyOf(m);
  message.frame.mainFrame = m.mainFrame;
  // Name and world come from the model's first handler, not from the helper's message, which is
  // why an empty handler list ends the call above.
  message.name = handlers.front().name;
  message.world = handlers.front().world;
  model->configuration().userContentController->post(message);
}

void on(const wire::Finished& m) {
  if (EngineView* view = viewOf(m)) {
    auto model = view->model();
    model->finishNavigation();
  }
}

void on(const wire::Terminated& m) {
  if (EngineView* view = viewOf(m)) view->ended();
}

void on(const wire::Navigation& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return answerWith(m.request, false);
  auto model = view->model();
  desktop::NavigationAction action;
  action.navigationType = m.linkActivated ? desktop::NavigationType::linkActivated : desktop::NavigationType::other;
  // With a target of none, targetFrame stays empty; otherwise its flag is true just for the main
  // frame.
  if (m.target != wire::TargetFrame::none) action.targetFrame = desktop::FrameInfo{m.target == wire::TargetFrame::main};
  action.url = m.url;
  const auto decision = model->navigate(action);
  answerWith(m.request, decision == desktop::NavigationActionPolicy::allow);
}

void on(const wire::NewWindow& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return;
  auto model = view->model();
  // The engine makes no second view, whatever the answer.
  model->requestNewWindow(desktop::NavigationAction{});
}

void on(const wire::Capture& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return answerWith(m.request, false);
  auto model = view->model();
  const auto decision = model->requestCapture(desktop::MediaCaptureType::cameraAndMicrophone);
  answerWith(m.request, decision == desktop::PermissionDecision::grant);
}

void on(const wire::FilePanel& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return send(wire::AnswerFiles{.request = m.request, .chosen = false});
  auto model = view->model();
  const auto chosen = model->openPanel(desktop::OpenPanelParameters{m.multiple});
  // Two layers can be empty here, and either one means no files: the reply then says not chosen
  // and carries an empty list.
  const bool any = chosen && *chosen;
  send(wire::AnswerFiles{.request = m.request, .chosen = any, .paths = any ? **chosen : std::vector<std::string>{}});
}

void on(const wire::Dialog& m) {
  EngineView* view = viewOf(m);
  if (view == nullptr) return answerWith(m.request, false);
  auto model = view->model();
  switch (m.type) {
    case wire::DialogKind::alert:
      model->alert(m.message);
      // An alert offers no choice, so the value means nothing; the reply tells the helper that
      // alert() has returned.
      return answerWith(m.request, false);
    case wire::DialogKind::confirm: {
      const auto answer = model->confirm(m.message);
      // No answer from the model counts as a no.
      return answerWith(m.request, answer && *answer);
    }
    case wire::DialogKind::prompt: {
      const auto answer = model->prompt(m.message, m.defaultText);
      // A prompt left unanswered goes back as no text, which is distinct from an empty string.
      send(wire::AnswerText{.request = m.request, .text = answer ? *answer : std::optional<std::string>{}});
      return;
    }
  }
}

void on(const wire::HostGone& m) {
  if (EngineView* view = viewOf(m)) view->hostGone();
}

void on(const wire::WindowOpened& m) { windowOpened(m.window, m.xid); }

// A kind the helper has no business sending.
template <class Other>
void on(const Other&) {}

}  // namespace

void dispatch(const wire::Message& message) {
  // A message type without its own on() still compiles, since the empty template takes it, and is
  // then silently ignored.
  std::visit([](const auto& m) { on(m); }, message);
}

}  // namespace engine_proxy
