// What the web video player needs of the platform: the host view a window
// handle names, a web view it can configure, place, load and veil, the
// answers it gives that web view's delegates, the application's identity,
// a URL parser and the JSON text of an event record.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Process-wide platform objects the player shares.
struct DataStore;
struct ContentWorld;
std::shared_ptr<DataStore> nonPersistentDataStore();
std::shared_ptr<ContentWorld> contentWorld(const std::string& name);

// A script message as the player reads it: the body's kind and, for a
// dictionary, its "event" and "url" members when they are strings.
struct ScriptMessage {
  enum class Body { dictionary, string, other };
  bool mainFrame = true;
  Body body = Body::other;
  std::optional<std::string> event;
  std::optional<std::string> url;
  std::string text;  // a string body
};

enum class Target { none, main, sub };

struct NavigationAction {
  bool linkActivated = false;
  Target target = Target::none;
  std::string url;  // the whole URL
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
};

// A web view with a zero frame made with `configuration`; `player` becomes
// its script message handler, held strongly by the user content controller
// until it is removed.
std::shared_ptr<PlayerView> makePlayerView(const Configuration& configuration, std::shared_ptr<Delegate> player);

// Readies the platform's web views in the environment the addon registers
// in; the web engine behind them is fixed for the process then.
void registerWebViews(napi_env env);
// Why no web view can be made now (the engine is missing or would not
// start), or none.
std::optional<std::string> webViewUnavailable();

// The main bundle's identifier, or none.
std::optional<std::string> bundleIdentifier();
// The installed Safari's short version string, or none.
std::optional<std::string> safariVersion();

struct Url {
  std::string scheme;
  std::string host;
  std::string path;
};
// None when the text does not parse as a URL.
std::optional<Url> parseUrl(std::string_view text);

// An event record's compact JSON text: an object of string members.
std::string jsonOf(const std::vector<std::pair<std::string, std::string>>& record);

}  // namespace player_platform
