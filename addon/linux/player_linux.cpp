// The web video player on Linux: host views and web views of the desktop
// model.
#include "desktop/application.h"
#include "desktop/webview.h"
#include "engine_proxy.h"
#include "player_linux.h"
#include "player_platform.h"
#include "x11_window_linux.h"

#include <cstdlib>
#include <string_view>

namespace player_platform {

namespace {

// Puts a player's web view on the desktop model and converts between the platform's plain types
// and the model's. makePlayerView fills the model's configuration, registers a Bridge for script
// messages and returns a LinuxPlayerView. Commands then go down through the LinuxPlayerView to the
// web view, while messages, navigation decisions and panels come back up through the Bridge to the
// player. Navigation and panel callbacks need setDelegates(true) first, since making the view does
// not set the delegates. With the engine active, the finished view is wrapped by engine_proxy
// before the caller gets it.
desktop::Rect modelRect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
Rect platformRect(const desktop::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Every query resolves the view anew through view(), so a host may outlive its view: the yes-or-no
// queries then answer false, and the bounds are an empty rectangle.
class LinuxHostView final : public HostView {
 public:
  explicit LinuxHostView(const std::shared_ptr<desktop::View>& view) : view_(view), address_(view->address()) {}

  // The view only while the registry still knows it: a destroyed view is
  // gone for every holder, even while some owner keeps the object.
  std::shared_ptr<desktop::View> view() const {
    auto view = view_.lock();
    // Comparing the two pointers, instead of only asking whether the address is live, also covers
    // an address that now belongs to a newer view: the lookup then finds a different object and
    // this host stays gone.
    if (!view || desktop::View::live(address_) != view) return nullptr;
    return view;
  }

  bool inWindow() const override {
    auto v = view();
    return v && v->window() != nullptr;
  }
  bool hasSuperview() const override {
    auto v = view();
    return v && v->superview() != nullptr;
  }
  bool isFlipped() const override {
    auto v = view();
    return v && v->isFlipped();
  }
  Rect bounds() const override {
    auto v = view();
    return v ? platformRect(v->bounds()) : Rect{};
  }
  Rect convertToSuperview(const Rect& rect) const override {
    auto v = view();
    if (!v) return rect;
    // The local variable keeps the superview alive during the conversion, which takes a bare
    // pointer. A view without a superview passes null here; a view that is gone has already
    // returned the rectangle unchanged.
    auto superview = v->superview();
    return platformRect(v->convertRect(modelRect(rect), superview.get()));
  }

 private:
  // Weak, so that holding a host view does not prolong the life of the view itself.
  std::weak_ptr<desktop::View> view_;
  uintptr_t address_;
};

// The web view's handler and delegates, forwarding to the player. The user
// content controller holds it, and through it the player, strongly; the web
// view holds it weakly as its delegates.
class Bridge final : public desktop::ScriptMessageHandler,
                     public desktop::NavigationDelegate,
                     public desktop::UIDelegate {
 public:
  explicit Bridge(std::shared_ptr<Delegate> player) : player_(std::move(player)) {}

  // A body that is neither a dictionary nor a string still reaches the player, with `body` left at
  // its default. A dictionary whose "event" or "url" is missing or not a string is forwarded too,
  // with that member empty.
  void didReceiveScriptMessage(desktop::UserContentController&, const desktop::ScriptMessage& message) override {
    ScriptMessage read;
    read.mainFrame = message.frame.mainFrame;
    const auto& body = message.body;
    if (body.type == desktop::ScriptValue::Type::dictionary) {
      read.body = ScriptMessage::Body::dictionary;
      read.event = stringMember(body, "event");
      read.url = stringMember(body, "url");
    } else if (body.type == desktop::ScriptValue::Type::string) {
      read.body = ScriptMessage::Body::string;
      read.text = body.string;
    }
    player_->didReceiveScriptMessage(read);
  }

  void decidePolicyForNavigationAction(desktop::WebView&, const desktop::NavigationAction& action,
                                       const std::function<void(desktop::NavigationActionPolicy)>& decide) override {
    NavigationAction read;
    read.linkActivated = action.navigationType == desktop::NavigationType::linkActivated;
    // The missing frame is tested first, because only a frame that is there can be asked whether
    // it is the main one.
    read.target = !action.targetFrame ? Target::none : action.targetFrame->mainFrame ? Target::main : Target::sub;
    read.url = action.url;
    decide(player_->allowsNavigation(read) ? desktop::NavigationActionPolicy::allow
                                           : desktop::NavigationActionPolicy::cancel);
  }
  void didFinishNavigation(desktop::WebView&) override { player_->didFinishNavigation(); }
  void webContentProcessDidTerminate(desktop::WebView&) override { player_->webContentProcessDidTerminate(); }

  std::shared_ptr<desktop::WebView> createWebView(desktop::WebView& view, const desktop::WebViewConfiguration& configuration,
                                                  const desktop::NavigationAction&) override {
    // The player is asked first, and a refusal returns null. A view made here is a plain web view
    // that takes the opener's frame: it cannot be veiled, this code sets no delegates on it, and
    // the LinuxPlayerView does not know of it.
    if (!player_->createsWebView()) return nullptr;
    return desktop::View::make<desktop::WebView>(view.frame(), configuration);
  }
  void requestMediaCapturePermission(desktop::WebView&, const std::string&, const desktop::FrameInfo&,
                                     desktop::MediaCaptureType,
                                     const std::function<void(desktop::PermissionDecision)>& decide) override {
    // Each case must call `decide`, or the request stays unanswered. There is no default, so a new
    // Capture value needs a case of its own here.
    switch (player_->mediaCaptureDecision()) {
      case Capture::grant: return decide(desktop::PermissionDecision::grant);
      case Capture::deny: return decide(desktop::PermissionDecision::deny);
      case Capture::prompt: return decide(desktop::PermissionDecision::prompt);
    }
  }
  void runOpenPanel(desktop::WebView&, const desktop::OpenPanelParameters&, const desktop::FrameInfo&,
                    const std::function<void(std::optional<std::vector<std::string>>)>& complete) override {
    complete(player_->openPanelFiles());
  }
  void runJavaScriptAlertPanel(desktop::WebView&, const std::string&, const desktop::FrameInfo&,
                               const std::function<void()>& complete) override {
    // The player hears of the alert before `complete` runs, so whatever it does in response comes
    // before the page is told that the panel is closed.
    player_->alertPanelDismissed();
    complete();
  }
  void runJavaScriptConfirmPanel(desktop::WebView&, const std::string&, const desktop::FrameInfo&,
                                 const std::function<void(bool)>& complete) override {
    complete(player_->confirmPanelAnswer());
  }
  void runJavaScriptTextInputPanel(desktop::WebView&, const std::string&, const std::optional<std::string>&,
                                   const desktop::FrameInfo&,
                                   const std::function<void(std::optional<std::string>)>& complete) override {
    complete(player_->textInputPanelAnswer());
  }

 private:
  // The returned view points into the dictionary's own string and copies nothing, so it must not
  // be used after the message is gone.
  static std::optional<std::string_view> stringMember(const desktop::ScriptValue& dictionary, const char* name) {
    auto found = dictionary.dictionary.find(name);
    if (found == dictionary.dictionary.end() || found->second.type != desktop::ScriptValue::Type::string)
      return std::nullopt;
    return std::string_view(found->second.string);
  }

  // The callbacks use this without a null check, so makePlayerView must be given a player.
  std::shared_ptr<Delegate> player_;
};

// The web view that can be veiled: while veiled, no point hits it or
// anything in it, so the mouse reaches what lies behind.
class VeilableWebView final : public desktop::WebView {
 public:
  // Affects hit testing only: a veiled view keeps its frame, its alpha and its hidden state.
  bool veiled = false;
  std::shared_ptr<desktop::View> hitTest(desktop::Point point) override {
    return veiled ? nullptr : desktop::WebView::hitTest(point);
  }

 private:
  // View::make builds the object. An inherited constructor keeps the access it has in the base
  // class, whatever section the using line stands in; friendship gives `make` the access this
  // class has.
  friend class desktop::View;
  using desktop::WebView::WebView;
};

class LinuxPlayerView final : public PlayerView {
 public:
  LinuxPlayerView(std::shared_ptr<VeilableWebView> view, std::weak_ptr<Bridge> bridge)
      : view_(std::move(view)), bridge_(std::move(bridge)) {}

  bool veiled() const override { return view_->veiled; }
  void setVeiled(bool veiled) override { view_->veiled = veiled; }
  void setAlphaValue(double alpha) override { view_->setAlphaValue(alpha); }
  void setHidden(bool hidden) override { view_->setHidden(hidden); }
  void setDrawsBackground(bool draws) override { view_->setDrawsBackground(draws); }
  void setFrame(const Rect& frame) override { view_->setFrame(modelRect(frame)); }
  // A model view's record; an application's own window has none, and the
  // engine places the view there.
  void placeAbove(const HostView& host) override {
    // The pointer form of the cast gives null, not an exception, for another kind of host such as
    // x11_window::Host.
    const auto* modelHost = dynamic_cast<const LinuxHostView*>(&host);
    if (modelHost == nullptr) return;
    auto hostView = modelHost->view();
    if (!hostView) return;
    // The web view becomes a sibling of the host, which is passed as the view to place it by. A
    // host without a superview leaves the web view where it was.
    if (auto superview = hostView->superview()) superview->addSubview(view_, hostView.get());
  }
  void removeFromSuperview() override { view_->removeFromSuperview(); }
  void loadHTMLString(const std::string& html, const std::string& baseURL) override {
    view_->loadHTMLString(html, baseURL);
  }
  void stopLoading() override { view_->stopLoading(); }
  void setDelegates(bool player) override {
    // An expired bridge locks to null, so setDelegates(true) then clears both delegates just as
    // setDelegates(false) does.
    auto bridge = player ? bridge_.lock() : nullptr;
    view_->setNavigationDelegate(bridge);
    view_->setUIDelegate(bridge);
  }
  void removeScriptMessageHandler(const std::string& name, const ContentWorld& world) override {
    // Name and world must be those the handler was added with. The registration is what keeps the
    // bridge alive, so removing it can end the bridge and its hold on the player. `world.world` is
    // dereferenced and must not be null.
    view_->configuration().userContentController->removeScriptMessageHandler(name, *world.world);
  }
  void setAllMediaPlaybackSuspended(bool suspended) override { view_->setAllMediaPlaybackSuspended(suspended); }
  void evaluateJavaScript(const std::string& source, const ContentWorld& world) override {
    view_->evaluateJavaScript(source, desktop::FrameInfo{true}, world.world);
  }
  // The model records a script of any length.
  std::optional<std::string> refusesScript(const std::string&, const ContentWorld&) const override {
    return std::nullopt;
  }
  // The model's page runs in no process of its own; its record goes on.
  void endContent() override {}

 private:
  std::shared_ptr<VeilableWebView> view_;
  // Weak, because a strong reference would keep the player alive as long as this view, and for
  // good if the player in turn owns this view.
  std::weak_ptr<Bridge> bridge_;
};

desktop::MediaTypes modelMediaTypes(MediaTypes types) {
  switch (types) {
    case MediaTypes::none: return desktop::MediaTypes::none;
    case MediaTypes::audio: return desktop::MediaTypes::audio;
    case MediaTypes::video: return desktop::MediaTypes::video;
    // Shares the return below the switch, so a value outside the enumeration also gives `all`, the
    // setting that asks for a user action before any playback.
    case MediaTypes::all: break;
  }
  return desktop::MediaTypes::all;
}

}  // namespace

std::shared_ptr<HostView> hostView(uintptr_t address) {
  // The number is only looked up, never turned into a pointer here, so an address with no live
  // view gives null.
  auto view = desktop::View::live(address);
  if (!view) return nullptr;
  return std::make_shared<LinuxHostView>(view);
}

// Only the real engine lays a view into an application's own X11 window;
// the model has none.
std::shared_ptr<HostView> windowHost(uint64_t id) {
  if (!engine_proxy::active()) return nullptr;
  auto window = x11_window::ownWindow(id);
  if (!window) return nullptr;
  return std::make_shared<x11_window::Host>(*window);
}

std::shared_ptr<DataStore> nonPersistentDataStore() {
  return std::make_shared<DataStore>(DataStore{desktop::WebsiteDataStore::nonPersistentDataStore()});
}

std::shared_ptr<ContentWorld> contentWorld(const std::string& name) {
  // Each call makes a new wrapper, even for a name used before, so comparing wrapper pointers does
  // not tell whether two worlds are the same.
  return std::make_shared<ContentWorld>(ContentWorld{desktop::ContentWorld::worldWithName(name)});
}

std::shared_ptr<PlayerView> makePlayerView(const Configuration& configuration, std::shared_ptr<Delegate> player) {
  desktop::WebViewConfiguration model;
  // Without a store the model's configuration keeps its own default.
  if (configuration.websiteDataStore) model.websiteDataStore = configuration.websiteDataStore->store;
  model.mediaTypesRequiringUserActionForPlayback = modelMediaTypes(configuration.mediaTypesRequiringUserActionForPlayback);
  model.allowsAirPlayForMediaPlayback = configuration.allowsAirPlayForMediaPlayback;
  model.applicationNameForUserAgent = configuration.applicationNameForUserAgent;
  model.preferences.tabFocusesLinks = configuration.tabFocusesLinks;

  auto bridge = std::make_shared<Bridge>(std::move(player));
  // The local `bridge` ends with this function, so this registration is what keeps the object
  // alive afterwards. Without a message world nothing here holds it any longer, and the view's
  // weak reference expires.
  if (configuration.messageHandlerWorld)
    model.userContentController->addScriptMessageHandler(bridge, configuration.messageHandlerWorld->world,
                                                         configuration.messageHandlerName);
  desktop::UserScript script;
  script.source = configuration.userScriptSource;
  script.injectionTime = configuration.userScriptAtDocumentStart ? desktop::InjectionTime::documentStart
                                                                 : desktop::InjectionTime::documentEnd;
  script.mainFrameOnly = configuration.userScriptMainFrameOnly;
  // A script given no world of its own runs in the page's world, among the page's own scripts.
  script.world = configuration.userScriptWorld ? configuration.userScriptWorld->world : desktop::ContentWorld::pageWorld();
  model.userContentController->addUserScript(std::move(script));

  // The configuration is moved into the view, so handler and script must be added before this
  // line. The view starts with an empty frame and no superview; setFrame and placeAbove supply
  // them later.
  auto view = desktop::View::make<VeilableWebView>(desktop::Rect{}, std::move(model));
  auto made = std::make_shared<LinuxPlayerView>(view, bridge);
  // On the real engine the model view stays as the view tree's record, and
  // the engine's view mirrors it.
  if (engine_proxy::active()) return engine_proxy::wrap(std::move(made), std::move(view), configuration, nullptr);
  return made;
}

void registerWebViews(HostLoop& loop) { engine_proxy::registerAddon(loop); }

void closeWebViews() { engine_proxy::closeAddon(); }

std::optional<std::string> webViewUnavailable() { return engine_proxy::unavailable(); }

std::optional<std::string> webViewRefuses(const Configuration& configuration, const std::string& html,
                                          const std::string& baseURL) {
  // On the model nothing is refused; an empty result means no objection.
  if (!engine_proxy::active()) return std::nullopt;
  return engine_proxy::refuses(configuration, html, baseURL);
}

namespace {

// The desktop-file ID an Electron application publishes in CHROME_DESKTOP
// ("<id>.desktop"), without the suffix. It becomes the host of the player's
// own address, so only a name of dot-separated labels of ASCII letters,
// digits, hyphens and underscores counts; anything else is no identity.
std::optional<std::string> desktopFileId() {
  const char* published = std::getenv("CHROME_DESKTOP");
  if (published == nullptr) return std::nullopt;
  // Only a view of the environment's memory. The return at the end copies it, so the result does
  // not depend on later changes to the variable.
  std::string_view id = published;
  constexpr std::string_view suffix = ".desktop";
  // One suffix at most is removed, and only if something stands before it:
  // "org.example.App.desktop" becomes "org.example.App", while ".desktop" alone is as long as the
  // suffix, stays whole and is then rejected for its leading dot.
  if (id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix) id.remove_suffix(suffix.size());
  // The dot tests rule out empty labels at the start, at the end and in the middle. They must
  // follow the suffix removal: "a..desktop" is cut to "a." and fails on its last character. A name
  // of 253 characters still passes.
  if (id.empty() || id.size() > 253 || id.front() == '.' || id.back() == '.' || id.find("..") != std::string_view::npos)
    return std::nullopt;
  for (char c : id) {
    // Written as explicit ranges, so the locale has no say, and the bytes of a non-ASCII character
    // fall outside them whether `char` is signed or not.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) return std::nullopt;
  }
  return std::string(id);
}

}  // namespace

// The model's identifier; a real desktop's application has none there, and
// is known by its desktop-file ID instead.
std::optional<std::string> bundleIdentifier() {
  if (auto own = desktop::application().bundleIdentifier()) return own;
  return desktopFileId();
}

// There is no Safari on Linux.
std::optional<std::string> safariVersion() { return std::nullopt; }

}  // namespace player_platform
