// Web views as the desktop model holds them, after WebKit's model: a web
// view is a view made with a configuration (its website data store, media
// and user-agent settings, preferences and a user content controller with
// user scripts and script message handlers per world); it loads an HTML
// string under a base URL, asks a navigation delegate and a UI delegate,
// which it holds weakly, and runs its pages in a content process that can
// end.
//
// Nothing here runs web content. The page's side (a script message posted
// from a frame, a navigation action, the end of a load, a request for a
// window or a panel) is played in by the test kit through the calls at the
// end of WebView, which reach the delegates exactly as WebKit would, and
// record what they answered.
//
// Everything here is used on the main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/view.h"

namespace desktop {

// Where a web view keeps cookies, caches and web storage. The default store
// is persistent and one per process; each non-persistent store keeps its
// data in memory, shared by the web views made with it.
class WebsiteDataStore {
 public:
  static std::shared_ptr<WebsiteDataStore> defaultDataStore();
  static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();

  uint64_t id() const { return id_; }
  bool isPersistent() const { return persistent_; }

 private:
  explicit WebsiteDataStore(bool persistent) : persistent_(persistent) {}
  uint64_t id_ = nextId();
  bool persistent_;
};

// A script world. Scripts and message handlers of one world see each other;
// the page's own scripts run in the page world, which has no name. Worlds
// are told apart by name.
class ContentWorld {
 public:
  static std::shared_ptr<ContentWorld> pageWorld();
  static std::shared_ptr<ContentWorld> worldWithName(std::string name);

  const std::optional<std::string>& name() const { return name_; }
  bool operator==(const ContentWorld& other) const { return name_ == other.name_; }

 private:
  explicit ContentWorld(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

// A JavaScript value as a posted script message carries it.
struct ScriptValue {
  enum class Type { null, boolean, number, string, array, dictionary };
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<ScriptValue> array;
  std::map<std::string, ScriptValue> dictionary;
};

struct FrameInfo {
  bool mainFrame = true;
};

struct ScriptMessage {
  ScriptValue body;
  FrameInfo frame;
  std::string name;
  std::shared_ptr<ContentWorld> world;
};

class UserContentController;

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) = 0;
};

enum class InjectionTime { documentStart, documentEnd };

struct UserScript {
  std::string source;
  InjectionTime injectionTime = InjectionTime::documentStart;
  bool mainFrameOnly = true;
  std::shared_ptr<ContentWorld> world;
};

// Holds its message handlers strongly until they are removed.
class UserContentController {
 public:
  struct Handler {
    std::shared_ptr<ContentWorld> world;
    std::string name;
    std::shared_ptr<ScriptMessageHandler> handler;
  };

  void addUserScript(UserScript script) { userScripts_.push_back(std::move(script)); }
  const std::vector<UserScript>& userScripts() const { return userScripts_; }
  void removeAllUserScripts() { userScripts_.clear(); }

  // One handler per world and name: false, and nothing changes, when the
  // name is taken in that world.
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, std::shared_ptr<ContentWorld> world,
                               std::string name);
  void removeScriptMessageHandler(const std::string& name, const ContentWorld& world);
  void removeAllScriptMessageHandlers() { handlers_.clear(); }
  const std::vector<Handler>& handlers() const { return handlers_; }

  // Hands a message posted in the page to the handler of its world and name.
  // False when there is none.
  bool post(const ScriptMessage& message);

 private:
  std::vector<UserScript> userScripts_;
  std::vector<Handler> handlers_;
};

enum class MediaTypes { none, audio, video, all };

struct Preferences {
  bool tabFocusesLinks = false;
};

// Copied into a web view as it is made; the data store and the user content
// controller are shared, not copied.
struct WebViewConfiguration {
  std::shared_ptr<WebsiteDataStore> websiteDataStore = WebsiteDataStore::defaultDataStore();
  MediaTypes mediaTypesRequiringUserActionForPlayback = MediaTypes::all;
  bool allowsAirPlayForMediaPlayback = true;
  std::optional<std::string> applicationNameForUserAgent;
  Preferences preferences;
  std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
};

enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

struct NavigationAction {
  NavigationType navigationType = NavigationType::other;
  std::optional<FrameInfo> targetFrame;  // none: no target frame (a new window)
  std::string url;
};

enum class NavigationActionPolicy { cancel, allow };
enum class MediaCaptureType { camera, microphone, cameraAndMicrophone };
enum class PermissionDecision { prompt, grant, deny };

struct OpenPanelParameters {
  bool allowsMultipleSelection = false;
};

class WebView;

// Every answer goes through the handler it is given; what a delegate does
// not implement gets WebKit's default.
class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  virtual void decidePolicyForNavigationAction(WebView&, const NavigationAction&,
                                               const std::function<void(NavigationActionPolicy)>& decisionHandler) {
    decisionHandler(NavigationActionPolicy::allow);
  }
  virtual void didFinishNavigation(WebView&) {}
  virtual void webContentProcessDidTerminate(WebView&) {}
};

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  virtual std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration&, const NavigationAction&) {
    return nullptr;
  }
  virtual void requestMediaCapturePermission(WebView&, const std::string& /*origin*/, const FrameInfo&,
                                             MediaCaptureType,
                                             const std::function<void(PermissionDecision)>& decisionHandler) {
    decisionHandler(PermissionDecision::prompt);
  }
  virtual void runOpenPanel(WebView&, const OpenPanelParameters&, const FrameInfo&,
                            const std::function<void(std::optional<std::vector<std::string>>)>& completionHandler) {
    completionHandler(std::nullopt);
  }
  virtual void runJavaScriptAlertPanel(WebView&, const std::string& /*message*/, const FrameInfo&,
                                       const std::function<void()>& completionHandler) {
    completionHandler();
  }
  virtual void runJavaScriptConfirmPanel(WebView&, const std::string& /*message*/, const FrameInfo&,
                                         const std::function<void(bool)>& completionHandler) {
    completionHandler(false);
  }
  virtual void runJavaScriptTextInputPanel(WebView&, const std::string& /*prompt*/,
                                           const std::optional<std::string>& /*defaultText*/, const FrameInfo&,
                                           const std::function<void(std::optional<std::string>)>& completionHandler) {
    completionHandler(std::nullopt);
  }
};

class WebView : public View {
 public:
  struct Evaluated {
    std::string source;
    FrameInfo frame;
    std::optional<std::string> world;
  };

  const char* kind() const override { return "webview"; }
  const WebViewConfiguration& configuration() const { return configuration_; }

  void loadHTMLString(std::string html, std::optional<std::string> baseURL);
  const std::optional<std::string>& html() const { return html_; }
  const std::optional<std::string>& baseURL() const { return baseURL_; }
  bool isLoading() const { return loading_; }
  void stopLoading() { loading_ = false; }

  void setNavigationDelegate(const std::shared_ptr<NavigationDelegate>& delegate) { navigationDelegate_ = delegate; }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setUIDelegate(const std::shared_ptr<UIDelegate>& delegate) { uiDelegate_ = delegate; }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // The completion handler, when given, runs once the media is switched.
  void setAllMediaPlaybackSuspended(bool suspended, const std::function<void()>& completion = {});
  bool mediaPlaybackSuspended() const { return mediaSuspended_; }

  // Recorded, never run: the model has no script engine, so the completion
  // handler, when given, receives no result.
  void evaluateJavaScript(std::string source, FrameInfo frame, const std::shared_ptr<ContentWorld>& world,
                          const std::function<void()>& completion = {});
  const std::vector<Evaluated>& evaluated() const { return evaluated_; }

  // The key "drawsBackground".
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws) { drawsBackground_ = draws; }

  bool contentProcessRunning() const { return contentProcessRunning_; }

  // The page's side, played in by the test kit. Each answers what the
  // delegate decided before it returned, or none when it had not answered.
  std::optional<NavigationActionPolicy> navigate(const NavigationAction& action);
  void finishNavigation();
  void terminateContentProcess();
  bool requestNewWindow(const NavigationAction& action);
  std::optional<PermissionDecision> requestCapture(MediaCaptureType type);
  std::optional<std::optional<std::vector<std::string>>> openPanel(const OpenPanelParameters& parameters);
  bool alert(const std::string& message);
  std::optional<bool> confirm(const std::string& message);
  std::optional<std::optional<std::string>> prompt(const std::string& message,
                                                   const std::optional<std::string>& defaultText);

 protected:
  friend class View;
  WebView(Rect frame, WebViewConfiguration configuration);

 private:
  WebViewConfiguration configuration_;
  std::optional<std::string> html_;
  std::optional<std::string> baseURL_;
  bool loading_ = false;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  bool mediaSuspended_ = false;
  std::vector<Evaluated> evaluated_;
  bool drawsBackground_ = true;
  bool contentProcessRunning_ = true;
};

}  // namespace desktop
