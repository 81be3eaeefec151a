// What the web video player needs of the platform, and nothing else: the
// host view a window handle names, a web view it can configure, place, load
// and veil, the delegate through which that web view reports to the player,
// and the application's identity.
//
// A backend implements every function and class of this header for one
// platform (addon/linux/player_linux.cpp over the desktop model; any other
// web engine the same way). It never sees Node-API and never serialises or
// delivers an event: the player's own rules (addon/player.h) decide what a
// delegate call raises and hand the record to the player's event queue.
// URLs are read with addon/url_parser.h, records written with
// addon/json_writer.h; neither belongs here.
//
// Everything here is called on the main thread, and a delegate is called
// back on the main thread too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player_platform {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A host view, held weakly: once the view is destroyed it answers as a view
// in no window and with no superview, and nothing of it is reached.
class HostView {
 public:
  virtual ~HostView() = default;
  virtual bool inWindow() const = 0;
  virtual bool hasSuperview() const = 0;
  virtual bool isFlipped() const = 0;
  virtual Rect bounds() const = 0;
  // From this view's space into its superview's.
  virtual Rect convertToSuperview(const Rect& rect) const = 0;
};

// The live host view at `address`, or null when the address is not a live
// view (stale or forged): such an address is never dereferenced.
std::shared_ptr<HostView> hostView(uintptr_t address);

// The host view of a window the window system names by `id` (where
// host_platform::windowIdHandles() holds: an X11 window id on Linux): the
// window's whole client area, flipped, its bounds in device-independent
// pixels. Null unless it is an open window of this process that the web
// engine can lay a view into; asked anew on every call, since ids are
// reused.
std::shared_ptr<HostView> windowHost(uint64_t id);

// Process-wide platform objects the player shares.
struct DataStore;
struct ContentWorld;
std::shared_ptr<DataStore> nonPersistentDataStore();
std::shared_ptr<ContentWorld> contentWorld(const std::string& name);

// A script message as the player reads it: the body's kind and, for a
// dictionary, its "event" and "url" members when they are strings. The
// texts are views into the backend's own message and last only for the
// delegate call they are passed to.
struct ScriptMessage {
  enum class Body { dictionary, string, other };
  bool mainFrame = true;
  Body body = Body::other;
  std::optional<std::string_view> event;
  std::optional<std::string_view> url;
  std::string_view text;  // a string body
};

enum class Target { none, main, sub };

// A navigation action; `url` (the whole URL) lasts for the call only.
struct NavigationAction {
  bool linkActivated = false;
  Target target = Target::none;
  std::string_view url;
};

enum class Capture { prompt, grant, deny };

// The player's side of its web view: the script message handler, the
// navigation delegate and the UI delegate. Called on the main thread; every
// answer is given before the call returns.
class Delegate {
 public:
  virtual ~Delegate() = default;
  virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
  virtual void didFinishNavigation() = 0;
  virtual void webContentProcessDidTerminate() = 0;
  virtual bool allowsNavigation(const NavigationAction& action) = 0;
  // Whether a web view is made for a new window.
  virtual bool createsWebView() = 0;
  virtual Capture mediaCaptureDecision() = 0;
  // The chosen files; none as for a cancelled panel.
  virtual std::optional<std::vector<std::string>> openPanelFiles() = 0;
  virtual void alertPanelDismissed() = 0;
  virtual bool confirmPanelAnswer() = 0;
  virtual std::optional<std::string> textInputPanelAnswer() = 0;
};

enum class MediaTypes { none, audio, video, all };

struct Configuration {
  std::shared_ptr<DataStore> websiteDataStore;
  MediaTypes mediaTypesRequiringUserActionForPlayback = MediaTypes::all;
  bool allowsAirPlayForMediaPlayback = true;
  std::optional<std::string> applicationNameForUserAgent;
  bool tabFocusesLinks = false;
  // The script message handler (the delegate given to makePlayerView).
  std::shared_ptr<ContentWorld> messageHandlerWorld;
  std::string messageHandlerName;
  // The one user script.
  std::string userScriptSource;
  bool userScriptAtDocumentStart = true;
  bool userScriptMainFrameOnly = false;
  std::shared_ptr<ContentWorld> userScriptWorld;
};

// The player's web view: it lets the mouse through while veiled.
class PlayerView {
 public:
  virtual ~PlayerView() = default;
  virtual bool veiled() const = 0;
  virtual void setVeiled(bool veiled) = 0;
  virtual void setAlphaValue(double alpha) = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual void setDrawsBackground(bool draws) = 0;
  virtual void setFrame(const Rect& frame) = 0;
  // Into the host view's superview, directly above the host view.
  virtual void placeAbove(const HostView& host) = 0;
  virtual void removeFromSuperview() = 0;
  virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
  virtual void stopLoading() = 0;
  // The navigation and UI delegate: the player the view was made for, or
  // none.
  virtual void setDelegates(bool player) = 0;
  virtual void removeScriptMessageHandler(const std::string& name, const ContentWorld& world) = 0;
  virtual void setAllMediaPlaybackSuspended(bool suspended) = 0;
  // In the main frame, in `world`; its result and its errors are dropped.
  virtual void evaluateJavaScript(const std::string& source, const ContentWorld& world) = 0;
  // Why `evaluateJavaScript` could not be given `source` in `world` (the
  // engine cannot take that much), or none.
  virtual std::optional<std::string> refusesScript(const std::string& source, const ContentWorld& world) const = 0;
  // Ends the page as if its content process had died: the delegate hears it
  // on a later turn. A page with no process of its own (the model's) goes on.
  virtual void endContent() = 0;
};

// A web view with a zero frame made with `configuration`; `player` becomes
// its script message handler, held strongly by the user content controller
// until it is removed.
std::shared_ptr<PlayerView> makePlayerView(const Configuration& configuration, std::shared_ptr<Delegate> player);

// The host's event loop, as a backend that serves a channel on it sees
// it. Nothing it watches or posts keeps the loop alive, and every callback
// runs on the main thread, outside any JavaScript call.
class HostLoop {
 public:
  virtual ~HostLoop() = default;

  // A descriptor watched for readiness until the watch is destroyed.
  class Watch {
   public:
    virtual ~Watch() = default;
    // What to wait for; nothing at all pauses the watch.
    virtual void want(bool readable, bool writable) = 0;
  };
  // Watches `fd` (which stays the caller's): `ready` is told what is ready,
  // or that the watch failed.
  virtual std::unique_ptr<Watch> watch(int fd, std::function<void(bool readable, bool writable, bool failed)> ready) = 0;
  // Runs `work` once, on a later turn of the loop.
  virtual void post(std::function<void()> work) = 0;

  // A one-shot timer, stopped when destroyed.
  class Timer {
   public:
    virtual ~Timer() = default;
    // Calls back once `after` has passed, in place of any earlier start.
    virtual void start(std::chrono::milliseconds after) = 0;
    virtual void stop() = 0;
  };
  // A timer that calls `due`; none when the loop could not make one.
  virtual std::unique_ptr<Timer> timer(std::function<void()> due) = 0;
};

// Readies the platform's web views on the loop of the environment the addon
// registers in first (it lives until `closeWebViews`); the web engine
// behind them is fixed for the process then.
void registerWebViews(HostLoop& loop);
// The environment is going away: whatever the web views run on its loop is
// ended, for good.
void closeWebViews();
// Why no web view can be made now (the engine is missing or would not
// start), or none.
std::optional<std::string> webViewUnavailable();
// Why a web view made with `configuration` could not load `html` under
// `baseURL` (the engine cannot be given that much), or none. Asked before
// anything is made.
std::optional<std::string> webViewRefuses(const Configuration& configuration, const std::string& html,
                                          const std::string& baseURL);

// The main bundle's identifier, or none.
std::optional<std::string> bundleIdentifier();
// The installed Safari's short version string, or none.
std::optional<std::string> safariVersion();

}  // namespace player_platform
