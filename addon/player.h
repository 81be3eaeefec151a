// The web video player: a web view laid over part of a host window, showing
// an HTML page supplied by the application, reporting what happens in it to
// a JavaScript callback as JSON text.
#pragma once

#include <node_api.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player_platform.h"

// One event record: string members, "event" first.
using EventRecord = std::vector<std::pair<std::string, std::string>>;

class Player final : public player_platform::Delegate, public std::enable_shared_from_this<Player> {
 public:
  bool closed = false;
  bool framed = false;
  std::shared_ptr<player_platform::PlayerView> view;
  // Holds the host view weakly; rectangles given to layout are in its space.
  std::shared_ptr<player_platform::HostView> parent;
  napi_threadsafe_function callback = nullptr;

  void emit(const EventRecord& record);
  void close();
  void layout(const player_platform::Rect& rect);
  void reveal();

  void didReceiveScriptMessage(const player_platform::ScriptMessage& message) override;
  void didFinishNavigation() override;
  void webContentProcessDidTerminate() override;
  bool allowsNavigation(const player_platform::NavigationAction& action) override;
  bool createsWebView() override;
  player_platform::Capture mediaCaptureDecision() override;
  std::optional<std::vector<std::string>> openPanelFiles() override;
  void alertPanelDismissed() override;
  bool confirmPanelAnswer() override;
  std::optional<std::string> textInputPanelAnswer() override;
};

// The process-wide player state, made at registration and dropped by the
// environment's clean-up hook.
struct PlayerState {
  // Weak: an entry vanishes when its player is destroyed.
  std::vector<std::weak_ptr<Player>> livePlayers;
  std::shared_ptr<player_platform::DataStore> playerDataStore;
  std::shared_ptr<player_platform::ContentWorld> inputWorld;

  // Each replaces and releases any earlier value.
  void create();
  // Dead entries are dropped here, so the set does not grow with every
  // player a long session makes.
  void add(const std::shared_ptr<Player>& player);
  // The players still alive, in the order they were made.
  std::vector<std::shared_ptr<Player>> members() const;
  void clear();
};

PlayerState& playerState();

// The native entry of `create`.
napi_value createPlayer(napi_env env, napi_callback_info info);

// The user script made from the keys text.
std::string inputScript(const std::string& keys);
