// The native player: what it does to its web view, and what it raises from
// what the page and the web view report.
#include "player.h"

#include "player_names.h"
#include "url_parser.h"

namespace {

const std::shared_ptr<player_platform::ContentWorld>& inputWorld() { return playerState().inputWorld; }

}  // namespace

// Lower-casing lets the result be compared byte for byte with a parsed URL's host in
// `allowsNavigation`: "Com.Example.App" gives "com.example.app". An empty identifier counts as
// none.
std::optional<std::string> ownHost() {
  auto identifier = player_platform::bundleIdentifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  // Bundle identifiers are ASCII letters, digits, hyphens and periods.
  for (char& c : *identifier) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return identifier;
}

PlayerState& playerState() {
  // Allocated once and never deleted, so no destructor runs at process exit; `clear` is what lets
  // go of the contents.
  static auto* const state = new PlayerState;
  return *state;
}

void PlayerState::create() {
  livePlayers.clear();
  playerDataStore = player_platform::nonPersistentDataStore();
  inputWorld = player_platform::contentWorld(player_names::inputWorld);
}

void PlayerState::add(const std::shared_ptr<Player>& player) {
  std::erase_if(livePlayers, [](const std::weak_ptr<Player>& entry) { return entry.expired(); });
  livePlayers.push_back(player);
}

void PlayerState::remove(const std::shared_ptr<Player>& player) {
  std::erase_if(livePlayers, [&player](const std::weak_ptr<Player>& entry) {
    return entry.expired() || (!entry.owner_before(player) && !player.owner_before(entry));
  });
}

// The strong references in the result keep each player alive while the caller works through it,
// even if one is closed or `livePlayers` changes meanwhile.
std::vector<std::shared_ptr<Player>> PlayerState::members() const {
  std::vector<std::shared_ptr<Player>> players;
  for (const auto& entry : livePlayers) {
    if (auto player = entry.lock()) players.push_back(std::move(player));
  }
  return players;
}

// Drops only the shared state and closes no player; one closed later finds `inputWorld` null,
// which `Player::close` allows for.
void PlayerState::clear() {
  livePlayers.clear();
  playerDataStore.reset();
  inputWorld.reset();
}

void Player::emit(std::initializer_list<EventMember> record) {
  if (closed || !callback) return;
  if (callback->send(EventRecord(record.begin(), record.size())) || lostEvent || !view) return;
  // The application can no longer know what its page did: the page is
  // ended, and "terminated" (on a later turn, with memory again) says so,
  // rather than a player that waits for good on an event that will not come.
  lostEvent = true;
  view->endContent();
}

void Player::close() {
  if (closed) return;
  closed = true;
  // Removing the message handler lets go of the controller's reference,
  // which may be the last one but the caller's.
  auto keep = shared_from_this();
  playerState().remove(keep);
  if (view) {
    view->stopLoading();
    view->setDelegates(false);
    if (inputWorld()) {
      view->removeScriptMessageHandler(player_names::messageHandler, *inputWorld());
    } else {
      view->removeScriptMessageHandler(player_names::messageHandler, *player_platform::contentWorld(player_names::inputWorld));
    }
    view->removeFromSuperview();
  }
  view.reset();
  parent.reset();
  if (callback) {
    // What is still queued is dropped, and nothing more is taken.
    callback->close();
    callback.reset();
  }
}

void Player::layout(const player_platform::Rect& rect) {
  if (closed || !parent || !parent->inWindow()) return;
  player_platform::Rect frame = rect;
  // `rect` counts y from the top, while an unflipped view counts from the bottom: with a parent
  // 600 high, y 100 and height 200 give 600 - 300 = 300.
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
      // Must arrive before the navigation finishes, or `didFinishNavigation` reports a failure;
      // subframes don't count.
      if (message.mainFrame) framed = true;
    } else if (message.event == "drawn") {
      if (message.mainFrame) emit({{"event", "loaded"}});
    } else if (message.event == "playing") {
      emit({{"event", "playing"}});
    } else if (message.event == "link") {
      if (!message.url) return;
      auto url = url_parser::parse(*message.url);
      // Only a URL that parses as https is passed on, and in the page's own spelling rather than
      // the parsed form.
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
  // The view leaves the window but is still held, so a later `close` can detach its handler and
  // delegates.
  if (view) view->removeFromSuperview();
  emit({{"event", "terminated"}});
}

// An activated link is refused whatever its address. Otherwise the main frame may load only the
// host from `ownHost` at path "/", and a subframe only https or about:blank. With no bundle
// identifier, no main-frame load passes.
bool Player::allowsNavigation(const player_platform::NavigationAction& action) {
  using player_platform::Target;
  if (!action.linkActivated) {
    const auto url = url_parser::parse(action.url);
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
