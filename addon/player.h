// The web video player's own behaviour: the native player that its web
// view's delegates talk to, the rules by which it raises events, and the
// process-wide player state. None of it knows the JavaScript host: events
// leave through an `EventQueue`, and the binding (addon/player_binding.cpp)
// supplies the one that reaches a JavaScript callback.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json_writer.h"
#include "player_platform.h"

// One string member of an event record, and a record: a flat object of
// string members, "event" first. The views last only for the call they are
// passed to.
using EventMember = json_writer::Member;
using EventRecord = std::span<const EventMember>;

// Where a player's events go. Called on the main thread only.
class EventQueue {
 public:
  virtual ~EventQueue() = default;
  // Takes one record for delivery after the current call has returned, in
  // the order records were sent; the record's texts are copied before this
  // returns. Never throws: once closed, or when there is no memory to hold
  // it, a record is dropped; false says it was lost for want of memory.
  virtual bool send(EventRecord record) = 0;
  // Final: drops every record not yet delivered and takes no more.
  virtual void close() = 0;
};

class Player final : public player_platform::Delegate, public std::enable_shared_from_this<Player> {
 public:
  bool closed = false;
  bool framed = false;
  // An event was lost for want of memory, and the page was ended for it.
  bool lostEvent = false;
  std::shared_ptr<player_platform::PlayerView> view;
  // Holds the host view weakly; rectangles given to layout are in its space.
  std::shared_ptr<player_platform::HostView> parent;
  // Carries events to the JavaScript callback; null after close.
  std::shared_ptr<EventQueue> callback;

  void emit(std::initializer_list<EventMember> record);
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
  // The players not yet closed, weakly: a player leaves when it closes, so
  // that its memory is not held for the entry after the collector has
  // finalized its object (a weak reference keeps the block `make_shared`
  // made, the player's own memory included).
  std::vector<std::weak_ptr<Player>> livePlayers;
  std::shared_ptr<player_platform::DataStore> playerDataStore;
  std::shared_ptr<player_platform::ContentWorld> inputWorld;

  // Each replaces and releases any earlier value.
  void create();
  // Dead entries (a player whose making failed after it was added) are
  // dropped here and at every removal.
  void add(const std::shared_ptr<Player>& player);
  void remove(const std::shared_ptr<Player>& player);
  // The players not yet closed, in the order they were made.
  std::vector<std::shared_ptr<Player>> members() const;
  void clear();
};

PlayerState& playerState();

// The application's bundle identifier lower-cased: the host of the player's
// own document. None when the application has no identifier.
std::optional<std::string> ownHost();
