// Web views that tests read and play page events into: what a web view was
// given (its configuration, HTML, scripts), and what its delegates answer.
#include <unistd.h>

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "desktop/engine_link.h"
#include "desktop/webview.h"
#include "player_names.h"
#include "testkit.h"
#include "view_state.h"

namespace testkit {
namespace {

using desktop::WebView;

// Tells two mistakes apart: `viewArg` has already refused an id with no live view, so the message
// here is for a live view of another kind. On null an exception is pending, and the caller just
// returns.
std::shared_ptr<WebView> webViewArg(napi_env env, napi_value value, const char* call) {
  auto view = viewArg(env, value, call);
  if (!view) return nullptr;
  auto webView = std::dynamic_pointer_cast<WebView>(view);
  if (!webView) fail(env, call, "view " + std::to_string(view->id()) + " is not a web view");
  return webView;
}

// A web view whose page the test kit plays: on the real engine the page
// does these things itself, so the call is refused.
std::shared_ptr<WebView> pageSideArg(napi_env env, napi_value value, const char* call) {
  auto view = webViewArg(env, value, call);
  if (!view) return nullptr;
  // Both conditions matter: with an engine present, a view it does not back is still played by the
  // test kit.
  if (auto* link = desktop::engineLink(); link != nullptr && link->backs(view->id())) {
    fail(env, call, "web view " + std::to_string(view->id()) + " runs on the real engine, where its page does this itself");
    return nullptr;
  }
  return view;
}

// JSON text as a JavaScript value, through the global JSON.parse.
napi_value parsedJson(napi_env env, const std::string& text) {
  // Gives null when a step fails. An error thrown by JSON.parse is left pending, and
  // `webViewState` uses that to tell bad text from other failures.
  napi_value global, json, parse, argument, result = nullptr;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, "JSON", &json) != napi_ok ||
      napi_get_named_property(env, json, "parse", &parse) != napi_ok)
    return nullptr;
  argument = string(env, text);
  if (napi_call_function(env, json, parse, 1, &argument, &result) != napi_ok) return nullptr;
  return result;
}

// An options object, or none when absent; false when it is something else.
bool optionsArg(napi_env env, Args<3>& args, size_t at, napi_value& out) {
  // True with a null `out` means the argument was left out. Calls that cannot do without options,
  // such as `navigate`, must therefore test `options` as well as the result.
  out = nullptr;
  if (!args.has(at) || isNullish(env, args.at[at])) return true;
  if (!isObject(env, args.at[at])) return false;
  out = args.at[at];
  return true;
}

// A string member of an options object; `required` refuses an absent one.
bool stringOption(napi_env env, napi_value options, const char* name, std::optional<std::string>& out, bool required) {
  // Cleared first, so a false return, or true for an absent member, leaves no old text behind.
  out.reset();
  napi_value value = nullptr;
  // Null options count as an absent member, so `requestCapture` needs no test of its own: its
  // required `type` fails below. False from `property` means a getter threw, and the caller's
  // `fail` keeps that exception.
  if (options != nullptr && !property(env, options, name, value)) return false;
  // An explicit null is treated like a missing member: { world: null } and {} read the same.
  if (value == nullptr || isNullish(env, value)) return !required;
  std::string text;
  if (!readString(env, value, text)) return false;
  out = std::move(text);
  return true;
}

const char* mediaTypesName(desktop::MediaTypes types) {
  switch (types) {
    case desktop::MediaTypes::none: return "none";
    case desktop::MediaTypes::audio: return "audio";
    case desktop::MediaTypes::video: return "video";
    // Shares the return after the switch, which also answers for a value outside the four named
    // ones.
    case desktop::MediaTypes::all: break;
  }
  return "all";
}

// The names the player gives its page, for whatever plays the page's side
// (tests, benchmarks, the tour), so that none writes them again.
napi_value playerNames(napi_env env, napi_callback_info) {
  napi_value names = nullptr;
  napi_create_object(env, &names);
  set(env, names, "inputWorld", string(env, player_names::inputWorld));
  return set(env, names, "messageHandler", string(env, player_names::messageHandler));
}

napi_value webViews(napi_env env, napi_callback_info) {
  napi_value array;
  napi_create_array(env, &array);
  // Counts web views only, so the array has no holes: live views 3, 4 and 5, of which 4 is not a
  // web view, give [3, 5].
  uint32_t at = 0;
  for (const auto& view : desktop::View::liveViews()) {
    if (dynamic_cast<WebView*>(view.get()) != nullptr)
      napi_set_element(env, array, at++, number(env, static_cast<double>(view->id())));
  }
  return array;
}

// Exported as `webView`, the name its error gives. There are two sources: the engine's description
// for a view it backs, and otherwise the model's record. Either way JSON text goes through
// `parsedJson`.
napi_value webViewState(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  int64_t id = 0;
  if (!args.ok || !args.has(0) || !readInteger(env, args.at[0], id) || id <= 0)
    return fail(env, "webView", "takes a positive integer web view id");
  auto view = std::dynamic_pointer_cast<WebView>(desktop::View::withId(static_cast<uint64_t>(id)));
  // An id with no live web view answers null and not a TypeError, so a test can ask whether a view
  // is gone. The id of another kind of view gives null as well, since the cast fails.
  if (!view) return null(env);
  if (auto* link = desktop::engineLink(); link != nullptr && link->backs(view->id())) {
    if (auto described = link->describe(view->id())) {
      if (napi_value state = parsedJson(env, *described)) return state;
      // JSON.parse's own error stands; a text too large to make a string
      // of is memory running out.
      return pending(env) ? nullptr : sg::fallBack(env, sg::throwsError);
    }
    // The engine no longer holds it (its helper ended): the model's record
    // stands in.
  }

  // From here on the model alone is read, copied into a plain `State` that `view_state::toJson`
  // writes out.
  const auto& configuration = view->configuration();
  view_state::State state;
  state.id = view->id();
  state.html = view->html();
  state.baseURL = view->baseURL();
  state.loading = view->isLoading();
  state.mediaSuspended = view->mediaPlaybackSuspended();
  state.contentProcessRunning = view->contentProcessRunning();
  // Delegates are reported only as set or not set; the same goes for `uiDelegate` below.
  state.navigationDelegate = view->navigationDelegate() != nullptr;
  state.uiDelegate = view->uiDelegate() != nullptr;
  state.drawsBackground = view->drawsBackground();
  state.persistentDataStore = configuration.websiteDataStore->isPersistent();
  state.dataStoreId = configuration.websiteDataStore->id();
  state.mediaTypesRequiringUserAction = mediaTypesName(configuration.mediaTypesRequiringUserActionForPlayback);
  state.allowsAirPlay = configuration.allowsAirPlayForMediaPlayback;
  state.applicationNameForUserAgent = configuration.applicationNameForUserAgent;
  state.tabFocusesLinks = configuration.preferences.tabFocusesLinks;
  const auto& controller = *configuration.userContentController;
  // A script with no world and one in a world without a name both come out with no world name, so
  // the state does not tell them apart.
  for (const auto& script : controller.userScripts())
    state.userScripts.push_back({script.source, script.injectionTime == desktop::InjectionTime::documentStart,
                                 script.mainFrameOnly, script.world ? script.world->name() : std::nullopt});
  // Unlike a script's world, a handler's is read without a null check, so each handler must have
  // one.
  for (const auto& handler : controller.handlers()) state.messageHandlers.push_back({handler.world->name(), handler.name});
  for (const auto& script : view->evaluated())
    state.evaluated.push_back({script.source, script.frame.mainFrame, script.world});
  return parsedJson(env, view_state::toJson(state));
}

// A posted JavaScript value as WebKit converts it. Nesting is bounded, so a
// cyclic value is refused instead of recursing without end.
bool scriptValueOf(napi_env env, napi_value value, desktop::ScriptValue& out, int depth) {
  using Type = desktop::ScriptValue::Type;
  // The body itself is at depth 0. A number inside 64 nested arrays sits at depth 64 and passes;
  // inside 65 it is refused. A refusal at any level fails the whole body and leaves `out` partly
  // filled, so callers must drop it.
  if (depth > 64) return false;
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  switch (type) {
    case napi_undefined:
    // Undefined becomes null here, so a member set to undefined stays in the dictionary as a null
    // entry.
    case napi_null: out.type = Type::null; return true;
    case napi_boolean: out.type = Type::boolean; return readBool(env, value, out.boolean);
    case napi_number: out.type = Type::number; return readNumber(env, value, out.number);
    case napi_string: out.type = Type::string; return readString(env, value, out.string);
    case napi_object: break;
    // Functions, symbols and BigInts end here and refuse the whole body.
    default: return false;
  }
  bool array = false;
  if (napi_is_array(env, value, &array) != napi_ok) return false;
  // Arrays and plain objects share one type, so arrays have to be picked out before the dictionary
  // path, which would otherwise take them with their indexes as keys.
  if (array) {
    out.type = Type::array;
    uint32_t length = 0;
    if (napi_get_array_length(env, value, &length) != napi_ok) return false;
    for (uint32_t i = 0; i < length; ++i) {
      napi_value element;
      // A hole reads as undefined and so becomes null: [1, , 2] arrives as 1, null, 2.
      if (napi_get_element(env, value, i, &element) != napi_ok) return false;
      desktop::ScriptValue item;
      if (!scriptValueOf(env, element, item, depth + 1)) return false;
      out.array.push_back(std::move(item));
    }
    return true;
  }
  // Whatever object is left is taken by its own enumerable string keys. One without such keys, a
  // Date for example, becomes an empty dictionary.
  out.type = Type::dictionary;
  napi_value keys;
  // The same keys Object.keys gives. Index keys must be converted to strings, since `readString`
  // refuses a number: { 1: "a" } gives the name "1".
  if (napi_get_all_property_names(env, value, napi_key_own_only,
                                  static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                  napi_key_numbers_to_strings, &keys) != napi_ok)
    return false;
  uint32_t count = 0;
  if (napi_get_array_length(env, keys, &count) != napi_ok) return false;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key, member;
    std::string name;
    if (napi_get_element(env, keys, i, &key) != napi_ok || !readString(env, key, name)) return false;
    // This may run a getter. If it throws, false goes back with the exception pending, and the
    // caller's `fail` leaves it in place.
    if (napi_get_property(env, value, key, &member) != napi_ok) return false;
    desktop::ScriptValue item;
    if (!scriptValueOf(env, member, item, depth + 1)) return false;
    out.dictionary[name] = std::move(item);
  }
  return true;
}

// (webViewId, { world, name, mainFrame, body }) read into a message.
std::shared_ptr<WebView> messageArgs(napi_env env, Args<3>& args, const char* call, desktop::ScriptMessage& message) {
  const char* usage = "takes (webViewId, { world, name, mainFrame, body }) with world a string or null";
  // Checked before `args.at[0]` is used. The third argument is not looked at here; `postMessages`
  // reads its count from it.
  if (!args.ok || args.count < 2) {
    fail(env, call, usage);
    return nullptr;
  }
  auto view = pageSideArg(env, args.at[0], call);
  if (!view) return nullptr;
  napi_value options;
  std::optional<std::string> world, name;
  // `optionsArg` accepts missing options, so they are refused separately. `world` may be absent,
  // while `name` may not, which is what makes reading `*name` below valid.
  if (!optionsArg(env, args, 1, options) || options == nullptr || !stringOption(env, options, "world", world, false) ||
      !stringOption(env, options, "name", name, true)) {
    fail(env, call, usage);
    return nullptr;
  }
  napi_value mainFrame, body;
  // A message counts as coming from the main frame unless the options say otherwise.
  bool main = true;
  // Only an absent or undefined `mainFrame` keeps the default; an explicit null reaches `readBool`
  // and is refused.
  if (!property(env, options, "mainFrame", mainFrame) || (mainFrame != nullptr && !readBool(env, mainFrame, main))) {
    fail(env, call, "mainFrame must be a boolean");
    return nullptr;
  }
  if (!property(env, options, "body", body)) return nullptr;
  // Without a body, `message.body` stays as `ScriptMessage` starts it. The walk starts at depth 0,
  // which the limit in the message below relies on.
  if (body != nullptr && !scriptValueOf(env, body, message.body, 0)) {
    fail(env, call, "the body must be made of objects, arrays, strings, numbers, booleans and null, nested at most 64 deep");
    return nullptr;
  }
  message.frame.mainFrame = main;
  message.name = *name;
  // No world, or null, means the page's own world; a name goes through `worldWithName`.
  message.world = world ? desktop::ContentWorld::worldWithName(*world) : desktop::ContentWorld::pageWorld();
  return view;
}

napi_value postMessage(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  desktop::ScriptMessage message;
  auto view = messageArgs(env, args, "postMessage", message);
  if (!view) return nullptr;
  // This is the same answer that `postMessages` adds up.
  return boolean(env, view->configuration().userContentController->post(message));
}

// The same message posted `count` times from native code, for benchmarks:
// returns how many a handler received.
napi_value postMessages(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  desktop::ScriptMessage message;
  auto view = messageArgs(env, args, "postMessages", message);
  if (!view) return nullptr;
  int64_t count = 0;
  // Zero is allowed and returns 0 without posting. The ceiling matters because the loop below runs
  // within this one call, and JavaScript does not get control back until it ends.
  if (!args.has(2) || !readInteger(env, args.at[2], count) || count < 0 || count > 100'000'000)
    return fail(env, "postMessages", "the count must be an integer from 0 to 100000000");
  int64_t received = 0;
  auto controller = view->configuration().userContentController;
  // The body was converted once, before the loop, so reading JavaScript values is not part of the
  // cost of each post.
  for (int64_t i = 0; i < count; ++i) received += controller->post(message) ? 1 : 0;
  return number(env, static_cast<double>(received));
}

bool navigationTypeOf(const std::string& name, desktop::NavigationType& out) {
  using desktop::NavigationType;
  // Names match exactly, case included. A type added here must be added to the usage text in
  // `navigate` too, as that is what a caller with an unknown name is shown.
  static const std::pair<const char*, NavigationType> names[] = {
      {"linkActivated", NavigationType::linkActivated}, {"formSubmitted", NavigationType::formSubmitted},
      {"backForward", NavigationType::backForward},     {"reload", NavigationType::reload},
      {"formResubmitted", NavigationType::formResubmitted}, {"other", NavigationType::other}};
  for (const auto& [text, type] : names) {
    if (name == text) {
      out = type;
      return true;
    }
  }
  return false;
}

napi_value navigate(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  const char* usage =
      "takes (webViewId, { type, target, url }): type one of linkActivated, formSubmitted, backForward, reload, "
      "formResubmitted, other; target \"main\", \"sub\" or null; url a string";
  if (!args.ok || args.count < 2) return fail(env, "navigate", usage);
  auto view = pageSideArg(env, args.at[0], "navigate");
  if (!view) return nullptr;
  napi_value options;
  // Options are required here, though `optionsArg` itself lets them be left out.
  if (!optionsArg(env, args, 1, options) || options == nullptr) return fail(env, "navigate", usage);
  std::optional<std::string> type, target, url;
  if (!stringOption(env, options, "type", type, true) || !stringOption(env, options, "target", target, false) ||
      !stringOption(env, options, "url", url, true))
    return fail(env, "navigate", usage);
  desktop::NavigationAction action;
  if (!navigationTypeOf(*type, action.navigationType)) return fail(env, "navigate", usage);
  // An empty optional equals neither string and also skips the last branch, so an absent or null
  // target passes and leaves `targetFrame` as the action starts it. Another string, such as "top",
  // is refused.
  if (target == "main") {
    action.targetFrame = desktop::FrameInfo{true};
  } else if (target == "sub") {
    action.targetFrame = desktop::FrameInfo{false};
  } else if (target) {
    return fail(env, "navigate", usage);
  }
  action.url = *url;
  auto decision = view->navigate(action);
  // No decision from the view answers null, kept apart from "cancel", which is a decision.
  if (!decision) return null(env);
  return string(env, *decision == desktop::NavigationActionPolicy::allow ? "allow" : "cancel");
}

napi_value finishNavigation(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = pageSideArg(env, args.arg(0), "finishNavigation");
  if (!view) return nullptr;
  view->finishNavigation();
  return undefined(env);
}

napi_value terminateContentProcess(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  // Uses `webViewArg` and not `pageSideArg`, because this call is also allowed for a view on the
  // real engine.
  auto view = webViewArg(env, args.arg(0), "terminateContentProcess");
  if (!view) return nullptr;
  // On the real engine the content process really ends; its end comes back
  // from the engine as it would for a crash.
  if (auto* link = desktop::engineLink(); link != nullptr && link->backs(view->id())) {
    // The model's view is left alone on this branch, so returning says only that the engine was
    // asked. A test has to wait for the end to be reported before it checks the state.
    link->terminateContentProcess(view->id());
    return undefined(env);
  }
  view->terminateContentProcess();
  return undefined(env);
}

napi_value requestNewWindow(napi_env env, napi_callback_info info) {
  // Sized 3 although two arguments are used, because `optionsArg` takes that size.
  Args<3> args(env, info);
  auto view = pageSideArg(env, args.arg(0), "requestNewWindow");
  if (!view) return nullptr;
  napi_value options;
  std::optional<std::string> url;
  if (!optionsArg(env, args, 1, options) || !stringOption(env, options, "url", url, false))
    return fail(env, "requestNewWindow", "takes (webViewId, { url }) with url a string");
  desktop::NavigationAction action;
  // Missing options, a missing `url` and a null one all lead to about:blank; an empty string is
  // kept as given.
  action.url = url.value_or("about:blank");
  return boolean(env, view->requestNewWindow(action));
}

napi_value requestCapture(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  const char* usage = "takes (webViewId, { type }) with type \"camera\", \"microphone\" or \"cameraAndMicrophone\"";
  auto view = pageSideArg(env, args.arg(0), "requestCapture");
  if (!view) return nullptr;
  napi_value options;
  std::optional<std::string> type;
  if (!optionsArg(env, args, 1, options) || !stringOption(env, options, "type", type, true))
    return fail(env, "requestCapture", usage);
  // Has no value until a branch below sets it; the last branch returns, so an unknown type does
  // not reach `view->requestCapture`.
  desktop::MediaCaptureType capture;
  if (type == "camera") {
    capture = desktop::MediaCaptureType::camera;
  } else if (type == "microphone") {
    capture = desktop::MediaCaptureType::microphone;
  } else if (type == "cameraAndMicrophone") {
    capture = desktop::MediaCaptureType::cameraAndMicrophone;
  } else {
    return fail(env, "requestCapture", usage);
  }
  auto decision = view->requestCapture(capture);
  // Null means the view gave no decision, which a test can tell from "prompt", a decision of its
  // own.
  if (!decision) return null(env);
  switch (*decision) {
    case desktop::PermissionDecision::grant: return string(env, "grant");
    case desktop::PermissionDecision::deny: return string(env, "deny");
    case desktop::PermissionDecision::prompt: break;
  }
  return string(env, "prompt");
}

napi_value openPanel(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  auto view = pageSideArg(env, args.arg(0), "openPanel");
  if (!view) return nullptr;
  // `multiple` starts null so that missing options and a missing member end the same way:
  // `parameters` keeps its default. An explicit null is refused, as `readBool` takes only
  // booleans.
  napi_value options, multiple = nullptr;
  desktop::OpenPanelParameters parameters;
  if (!optionsArg(env, args, 1, options) || (options != nullptr && !property(env, options, "allowsMultipleSelection", multiple)) ||
      (multiple != nullptr && !readBool(env, multiple, parameters.allowsMultipleSelection)))
    return fail(env, "openPanel", "takes (webViewId, { allowsMultipleSelection }) with a boolean");
  auto answer = view->openPanel(parameters);
  // There are two layers: the outer is empty when the view gave no answer, the inner when the
  // answer holds no list. Both give null, while an empty list gives [].
  if (!answer || !*answer) return null(env);
  napi_value files;
  napi_create_array(env, &files);
  uint32_t at = 0;
  for (const auto& file : **answer) napi_set_element(env, files, at++, string(env, file));
  return files;
}

// (webViewId, message) for the three script panels.
std::shared_ptr<WebView> panelArgs(napi_env env, Args<3>& args, const char* call, std::string& message) {
  auto view = pageSideArg(env, args.arg(0), call);
  if (!view) return nullptr;
  // The message is required and is not converted: a missing one or a number is refused, while an
  // empty string passes.
  if (!args.has(1) || !readString(env, args.at[1], message)) {
    fail(env, call, "the message must be a string");
    return nullptr;
  }
  return view;
}

napi_value alert(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  std::string message;
  auto view = panelArgs(env, args, "alert", message);
  // The null here goes with the exception `panelArgs` has already raised.
  return view ? boolean(env, view->alert(message)) : nullptr;
}

napi_value confirm(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  std::string message;
  auto view = panelArgs(env, args, "confirm", message);
  if (!view) return nullptr;
  auto answer = view->confirm(message);
  // Three results: true and false are answers, and null means there was none. A test must not
  // treat null as false.
  return answer ? boolean(env, *answer) : null(env);
}

napi_value prompt(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  std::string message;
  auto view = panelArgs(env, args, "prompt", message);
  if (!view) return nullptr;
  std::optional<std::string> defaultText;
  std::string text;
  // Null or a missing argument gives no default text at all, whereas "" is passed on as an empty
  // default.
  if (args.has(2) && !isNullish(env, args.at[2])) {
    if (!readString(env, args.at[2], text)) return fail(env, "prompt", "the default text must be a string or null");
    defaultText = std::move(text);
  }
  auto answer = view->prompt(message, defaultText);
  // No answer and an answer without text both give null. A reply of "" still comes back as an
  // empty string.
  if (!answer || !*answer) return null(env);
  return string(env, **answer);
}

// The environments whose teardown report is already installed. The host
// aborts the process when one environment is given the same hook with the
// same argument twice, so a second request is answered without adding one.
std::unordered_set<napi_env>& reporting() {
  // Not freed, so a clean-up hook that runs late in the process's exit still finds the set in
  // place.
  static auto* const envs = new std::unordered_set<napi_env>;
  return *envs;
}

// What every live web view looks like once the environment is torn down,
// written as one JSON line to standard output by a clean-up hook. Hooks run
// newest first, so one installed before an addon registers runs after that
// addon's own.
void reportWebViews(void* env) {
  // Taken out first, because a later environment could be created at the same address; a stale
  // entry would make its request look already served.
  reporting().erase(static_cast<napi_env>(env));
  // Built with a native JSON library because the environment is being torn down and is no place to
  // make JavaScript values.
  nlohmann::json views = nlohmann::json::array();
  // The list is not tied to an environment, so the report covers each web view still alive in the
  // process, whichever environment made it.
  for (const auto& view : desktop::View::liveViews()) {
    auto webView = std::dynamic_pointer_cast<WebView>(view);
    if (!webView) continue;
    auto superview = webView->superview();
    // Handlers are given as a count and delegates as flags, enough to show whether an addon's own
    // clean-up let go of them. A view without a superview has null there.
    views.push_back({{"id", webView->id()},
                     {"superview", superview ? nlohmann::json(superview->id()) : nlohmann::json(nullptr)},
                     {"navigationDelegate", webView->navigationDelegate() != nullptr},
                     {"uiDelegate", webView->uiDelegate() != nullptr},
                     {"messageHandlers", webView->configuration().userContentController->handlers().size()},
                     {"loading", webView->isLoading()}});
  }
  // With no web view left the line is still written, as {"teardown":[]}, so a reader can tell an
  // empty report from a missing one.
  const std::string line = nlohmann::json{{"teardown", views}}.dump() + "\n";
  // A pipe may take only part of the line, so each pass goes on from the first byte not yet
  // written. An error or a zero count ends the loop and drops the rest.
  for (size_t done = 0; done < line.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
}

napi_value reportWebViewsAtTeardown(napi_env env, napi_callback_info) {
  // `second` is true only when the environment was not yet in the set. A repeated request
  // therefore leaves the hook where the first one put it in the running order, and a test must
  // make that first request before loading the addon it watches.
  if (reporting().insert(env).second) napi_add_env_cleanup_hook(env, reportWebViews, env);
  return undefined(env);
}

// None of these returns a promise, so each keeps the default answer to memory running out, a
// thrown error. A call added here that returns one needs `sg::rejects`, as `snapshot` and
// `evaluate` have.
const Calls calls{{"playerNames", playerNames},
                  {"webViews", webViews},
                  {"webView", webViewState},
                  {"postMessage", postMessage},
                  {"postMessages", postMessages},
                  {"navigate", navigate},
                  {"finishNavigation", finishNavigation},
                  {"terminateContentProcess", terminateContentProcess},
                  {"requestNewWindow", requestNewWindow},
                  {"requestCapture", requestCapture},
                  {"openPanel", openPanel},
                  {"alert", alert},
                  {"confirm", confirm},
                  {"prompt", prompt},
                  {"reportWebViewsAtTeardown", reportWebViewsAtTeardown}};

}  // namespace
}  // namespace testkit
