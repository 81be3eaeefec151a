// The web video player: `create`, the player object's methods, the path by
// which queued events reach the callback, and the native player that the
// web view's delegates talk to.
#include "player.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "exports.h"
#include "host_platform.h"
#include "napi_helpers.h"

// The input script's text, compiled in from addon/input.js.
extern const char inputScriptSource[];
extern const size_t inputScriptSourceLength;

namespace {

using player_platform::Rect;

// Marks the objects `create` makes; never shown to JavaScript.
const napi_type_tag playerTag = {0x5d2c8f0e41a7b396ULL, 0xc1e07a94d3b2f865ULL};

const char* const inputWorldName = "Lectern presentation input";
const char* const messageHandlerName = "presentation";

const char* const createUsage = usage::create;
const char* const invalidArguments = "Invalid native player arguments";
constexpr char notAPlayer[] = "Expected a native player on the main thread";
constexpr char layoutUsage[] = "Expected [x,y,width,height]";
constexpr char suspendUsage[] = "Expected a suspension boolean";
constexpr char hideUsage[] = "Expected a hidden boolean";
constexpr char coverUsage[] = "Expected the cover's script";

// One event on its way to the callback. It keeps its player alive while it
// waits in the queue, and is freed exactly once: after delivery, when the
// queue is drained at close, or at once when the host refuses it.
struct PendingEvent {
  std::shared_ptr<Player> player;
  std::string json;
};

// Refuses a call whose checks may have run a getter that threw: the caller
// sees the refusal, not the getter's exception.
napi_value refuseAfterGetters(napi_env env, const char* message) {
  sg::dropPendingException(env);
  return sg::refuse(env, message);
}

bool typeIs(napi_env env, napi_value value, napi_valuetype wanted) {
  napi_valuetype type = napi_undefined;
  return value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == wanted;
}

// Taking the UTF-8 length refuses anything that is not a string.
bool isString(napi_env env, napi_value value) {
  size_t length = 0;
  return napi_get_value_string_utf8(env, value, nullptr, 0, &length) == napi_ok;
}

bool boolOf(napi_env env, napi_value value, bool& out) {
  return typeIs(env, value, napi_boolean) && napi_get_value_bool(env, value, &out) == napi_ok;
}

// [x, y, width, height] of finite numbers, width and height at least 1,
// taken as they are.
bool frameArg(napi_env env, napi_value value, Rect& rect) {
  bool array = false;
  uint32_t length = 0;
  if (napi_is_array(env, value, &array) != napi_ok || !array) return false;
  if (napi_get_array_length(env, value, &length) != napi_ok || length != 4) return false;
  double v[4];
  for (uint32_t i = 0; i < 4; ++i) {
    napi_value element = nullptr;
    if (napi_get_element(env, value, i, &element) != napi_ok) return false;
    if (!typeIs(env, element, napi_number) || napi_get_value_double(env, element, &v[i]) != napi_ok) return false;
    if (!std::isfinite(v[i])) return false;
  }
  if (!(v[2] >= 1 && v[3] >= 1)) return false;
  rect = {v[0], v[1], v[2], v[3]};
  return true;
}

// The player behind `this`, with the caller's arguments read into `argv`
// (as many as `argc` says; `argc` then holds how many were passed).
std::shared_ptr<Player> receiver(napi_env env, napi_callback_info info, size_t& argc, napi_value* argv) {
  napi_value self = nullptr;
  bool tagged = false;
  void* data = nullptr;
  if (!host_platform::onMainThread() || napi_get_cb_info(env, info, &argc, argv, &self, nullptr) != napi_ok ||
      napi_check_object_type_tag(env, self, &playerTag, &tagged) != napi_ok || !tagged ||
      napi_unwrap(env, self, &data) != napi_ok || data == nullptr) {
    sg::refuse(env, notAPlayer);
    return nullptr;
  }
  return *static_cast<std::shared_ptr<Player>*>(data);
}

// The call-into-JavaScript routine of the player's channel. A closed player
// calls back no more, even for events queued before it closed.
void deliver(napi_env env, napi_value function, PendingEvent& event) {
  if (event.player->closed) return;
  napi_value text = nullptr;
  napi_value self = nullptr;
  napi_create_string_utf8(env, event.json.data(), event.json.size(), &text);
  napi_get_undefined(env, &self);
  napi_call_function(env, self, function, 1, &text, nullptr);
}

// The wrapper's finalizer: a collected player object closes its player.
void finalize(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<Player>> holder(static_cast<std::shared_ptr<Player>*>(data));
  (*holder)->close();
}

// The application name for the user agent, worked out once per process.
const std::optional<std::string>& safariName() {
  static const auto* const name = [] {
    auto version = player_platform::safariVersion();
    if (version && !version->empty()) return new std::optional<std::string>("Version/" + *version + " Safari/605.1.15");
    return new std::optional<std::string>();
  }();
  return *name;
}

// The lower-cased bundle identifier, or none. Bundle identifiers are ASCII
// letters, digits, hyphens and periods.
std::optional<std::string> ownHost() {
  auto identifier = player_platform::bundleIdentifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  for (char& c : *identifier) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return identifier;
}

const std::shared_ptr<player_platform::ContentWorld>& inputWorld() { return playerState().inputWorld; }

napi_value closePlayer(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  auto player = receiver(env, info, argc, nullptr);
  if (player) player->close();
  return nullptr;
}

napi_value layoutPlayer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  auto player = receiver(env, info, argc, argv);
  if (!player) return nullptr;
  Rect rect;
  if (argc != 1 || !frameArg(env, argv[0], rect)) return refuseAfterGetters(env, layoutUsage);
  player->layout(rect);
  return nullptr;
}

napi_value suspendPlayer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  auto player = receiver(env, info, argc, argv);
  if (!player) return nullptr;
  bool suspended = false;
  if (argc != 1 || !boolOf(env, argv[0], suspended)) return sg::refuse(env, suspendUsage);
  if (!player->closed) player->view->setAllMediaPlaybackSuspended(suspended);
  return nullptr;
}

napi_value hidePlayer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  auto player = receiver(env, info, argc, argv);
  if (!player) return nullptr;
  bool hidden = false;
  if (argc != 1 || !boolOf(env, argv[0], hidden)) return sg::refuse(env, hideUsage);
  if (!player->closed) player->view->setHidden(hidden);
  return nullptr;
}

napi_value revealPlayer(napi_env env, napi_callback_info info) {
  size_t argc = 0;
  auto player = receiver(env, info, argc, nullptr);
  if (player) player->reveal();
  return nullptr;
}

napi_value coverPlayer(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {};
  auto player = receiver(env, info, argc, argv);
  if (!player) return nullptr;
  std::string script;
  if (argc != 1 || !sg::utf8Of(env, argv[0], script)) return sg::refuse(env, coverUsage);
  if (!player->closed && inputWorld()) player->view->evaluateJavaScript(script, *inputWorld());
  return nullptr;
}

}  // namespace

std::string inputScript(const std::string& keys) {
  std::string source;
  source.reserve(keys.size() + inputScriptSourceLength + 16);
  source.append("{const keys=").append(keys).append(";");
  source.append(inputScriptSource, inputScriptSourceLength).append("}");
  return source;
}

PlayerState& playerState() {
  static auto* const state = new PlayerState;
  return *state;
}

void PlayerState::create() {
  livePlayers.clear();
  playerDataStore = player_platform::nonPersistentDataStore();
  inputWorld = player_platform::contentWorld(inputWorldName);
}

void PlayerState::add(const std::shared_ptr<Player>& player) {
  std::erase_if(livePlayers, [](const std::weak_ptr<Player>& entry) { return entry.expired(); });
  livePlayers.push_back(player);
}

std::vector<std::shared_ptr<Player>> PlayerState::members() const {
  std::vector<std::shared_ptr<Player>> players;
  for (const auto& entry : livePlayers) {
    if (auto player = entry.lock()) players.push_back(std::move(player));
  }
  return players;
}

void PlayerState::clear() {
  livePlayers.clear();
  playerDataStore.reset();
  inputWorld.reset();
}

void Player::emit(const EventRecord& record) {
  if (closed || callback == nullptr) return;
  auto event = std::make_unique<PendingEvent>(PendingEvent{shared_from_this(), player_platform::jsonOf(record)});
  sg::sendEvent(callback, std::move(event));
}

void Player::close() {
  if (closed) return;
  closed = true;
  // Removing the message handler lets go of the controller's reference,
  // which may be the last one but the caller's.
  auto keep = shared_from_this();
  if (view) {
    view->stopLoading();
    view->setDelegates(false);
    if (inputWorld()) {
      view->removeScriptMessageHandler(messageHandlerName, *inputWorld());
    } else {
      view->removeScriptMessageHandler(messageHandlerName, *player_platform::contentWorld(inputWorldName));
    }
    view->removeFromSuperview();
  }
  view.reset();
  parent.reset();
  if (callback != nullptr) {
    // Abort: the events still queued are handed back without an
    // environment, only to be freed, and no new ones are taken.
    napi_release_threadsafe_function(callback, napi_tsfn_abort);
    callback = nullptr;
  }
}

void Player::layout(const Rect& rect) {
  if (closed || !parent || !parent->inWindow()) return;
  Rect frame = rect;
  if (!parent->isFlipped()) frame.y = parent->bounds().height - (rect.y + rect.height);
  view->setFrame(parent->convertToSuperview(frame));
}

void Player::reveal() {
  if (closed || !view->veiled()) return;
  view->setVeiled(false);
  view->setAlphaValue(1.0);
}

void Player::didReceiveScriptMessage(const player_platform::ScriptMessage& message) {
  using Body = player_platform::ScriptMessage::Body;
  if (message.body == Body::dictionary) {
    if (message.event == "frame") {
      if (message.mainFrame) framed = true;
    } else if (message.event == "drawn") {
      if (message.mainFrame) emit({{"event", "loaded"}});
    } else if (message.event == "playing") {
      emit({{"event", "playing"}});
    } else if (message.event == "link") {
      if (!message.url) return;
      auto url = player_platform::parseUrl(*message.url);
      if (url && url->scheme == "https") emit({{"event", "link"}, {"url", *message.url}});
    }
  } else if (message.body == Body::string) {
    emit({{"event", "command"}, {"command", message.text}});
  }
}

void Player::didFinishNavigation() {
  if (!framed) emit({{"event", "failed"}});
}

void Player::webContentProcessDidTerminate() {
  if (view) view->removeFromSuperview();
  emit({{"event", "terminated"}});
}

bool Player::allowsNavigation(const player_platform::NavigationAction& action) {
  using player_platform::Target;
  if (!action.linkActivated) {
    const auto url = player_platform::parseUrl(action.url);
    const auto host = ownHost();
    const bool ownDocument = action.target == Target::main && url && host && url->host == *host && url->path == "/";
    const bool subframe =
        action.target == Target::sub && ((url && url->scheme == "https") || action.url == "about:blank");
    if (ownDocument || subframe) return true;
  }
  emit({{"event", "navigation-refused"}});
  return false;
}

bool Player::createsWebView() {
  emit({{"event", "new-window-refused"}});
  return false;
}

player_platform::Capture Player::mediaCaptureDecision() { return player_platform::Capture::deny; }

std::optional<std::vector<std::string>> Player::openPanelFiles() { return std::nullopt; }

void Player::alertPanelDismissed() {}

bool Player::confirmPanelAnswer() { return false; }

std::optional<std::string> Player::textInputPanelAnswer() { return std::nullopt; }

napi_value createPlayer(napi_env env, napi_callback_info info) {
  size_t argc = 7;
  napi_value argv[7] = {};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 7 ||
      !host_platform::onMainThread())
    return sg::refuse(env, createUsage);

  bool isBuffer = false;
  void* handle = nullptr;
  size_t handleLength = 0;
  if (napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer ||
      napi_get_buffer_info(env, argv[0], &handle, &handleLength) != napi_ok || handleLength != 8)
    return sg::refuse(env, invalidArguments);
  if (!isString(env, argv[1])) return sg::refuse(env, invalidArguments);
  Rect rect;
  if (!frameArg(env, argv[2], rect)) return refuseAfterGetters(env, invalidArguments);
  bool veiled = false;
  if (!typeIs(env, argv[3], napi_function) || !boolOf(env, argv[4], veiled) || !isString(env, argv[5]) ||
      !isString(env, argv[6]))
    return sg::refuse(env, invalidArguments);

  uintptr_t address = 0;
  static_assert(sizeof address == 8);
  std::memcpy(&address, handle, sizeof address);
  auto host = player_platform::hostView(address);
  if (!host || !host->inWindow() || !host->hasSuperview()) return sg::refuse(env, "The native window must be open");

  std::string html, keys;
  if (!sg::utf8Of(env, argv[1], html) || !sg::utf8Of(env, argv[5], keys)) return sg::refuse(env, invalidArguments);

  const auto identifier = ownHost();
  if (!identifier) return sg::refuse(env, "An application bundle identity is required");

  auto player = std::make_shared<Player>();
  player->parent = host;

  player->callback = sg::openChannel<PendingEvent, deliver>(env, argv[3], "Web video");
  if (player->callback == nullptr) return sg::refuse(env, "Cannot create native callback");

  PlayerState& state = playerState();
  player_platform::Configuration configuration;
  configuration.websiteDataStore = state.playerDataStore;
  configuration.mediaTypesRequiringUserActionForPlayback = player_platform::MediaTypes::none;
  configuration.allowsAirPlayForMediaPlayback = false;
  configuration.applicationNameForUserAgent = safariName();
  configuration.tabFocusesLinks = true;
  configuration.messageHandlerWorld = state.inputWorld;
  configuration.messageHandlerName = messageHandlerName;
  configuration.userScriptSource = inputScript(keys);
  configuration.userScriptAtDocumentStart = true;
  configuration.userScriptMainFrameOnly = false;
  configuration.userScriptWorld = state.inputWorld;

  player->view = player_platform::makePlayerView(configuration, player);
  player->view->setDelegates(true);
  player->view->setVeiled(veiled);
  player->view->setAlphaValue(veiled ? 0.0 : 1.0);
  player->view->setDrawsBackground(false);
  player->view->placeAbove(*host);
  player->layout(rect);
  player->view->loadHTMLString(html, "https://" + *identifier + "/");

  state.add(player);

  napi_value object = nullptr;
  napi_create_object(env, &object);
  auto* holder = new std::shared_ptr<Player>(player);
  if (napi_wrap(env, object, holder, finalize, nullptr, nullptr) != napi_ok) {
    // Without a wrapper nothing could ever close it.
    player->close();
    delete holder;
    return nullptr;
  }
  napi_type_tag_object(env, object, &playerTag);
  // Each method is made as a named function first: a descriptor's bare
  // method would carry no name.
  const std::pair<const char*, napi_callback> methods[] = {
      {"close", sg::guarded<closePlayer, sg::refusal(notAPlayer)>},
      {"layout", sg::guarded<layoutPlayer, sg::refusal(layoutUsage)>},
      {"suspend", sg::guarded<suspendPlayer, sg::refusal(suspendUsage)>},
      {"hide", sg::guarded<hidePlayer, sg::refusal(hideUsage)>},
      {"reveal", sg::guarded<revealPlayer, sg::refusal(notAPlayer)>},
      {"cover", sg::guarded<coverPlayer, sg::refusal(coverUsage)>},
  };
  napi_property_descriptor descriptors[std::size(methods)] = {};
  for (size_t i = 0; i < std::size(methods); ++i) {
    napi_value function = nullptr;
    napi_create_function(env, methods[i].first, NAPI_AUTO_LENGTH, methods[i].second, nullptr, &function);
    descriptors[i] = {methods[i].first, nullptr, nullptr, nullptr, nullptr, function, napi_default, nullptr};
  }
  napi_define_properties(env, object, std::size(descriptors), descriptors);
  return object;
}
