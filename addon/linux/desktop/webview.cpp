/*
 * Models a web view's state and its exchanges with script message handlers and delegates. Loading
 * HTML and evaluating JavaScript record their input here; no script is run. The methods that
 * consult a delegate share one pattern: keep the view alive, fetch the delegate, use a fixed
 * answer if there is none, and otherwise return what the delegate answered during the call. Where
 * the result is optional, an empty outer value means that no answer had come by the time the
 * delegate returned.
 */
#include "desktop/webview.h"

#include <algorithm>

namespace desktop {

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
  // Each call returns the same store, whereas nonPersistentDataStore makes a new one every time.
  static auto* const store = new std::shared_ptr<WebsiteDataStore>(new WebsiteDataStore(true));
  return *store;
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore() {
  return std::shared_ptr<WebsiteDataStore>(new WebsiteDataStore(false));
}

std::shared_ptr<ContentWorld> ContentWorld::pageWorld() {
  static auto* const world = new std::shared_ptr<ContentWorld>(new ContentWorld(std::nullopt));
  return *world;
}

// Two calls with the same name give two objects, which is why the controller compares worlds with
// == on the objects and not by pointer.
std::shared_ptr<ContentWorld> ContentWorld::worldWithName(std::string name) {
  return std::shared_ptr<ContentWorld>(new ContentWorld(std::move(name)));
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    std::shared_ptr<ContentWorld> world, std::string name) {
  if (!handler || !world) return false;
  for (const auto& entry : handlers_) {
    // A name may be used once per world, so post() can stop at its first match. The same name in a
    // different world is accepted.
    if (*entry.world == *world && entry.name == name) return false;
  }
  handlers_.push_back({std::move(world), std::move(name), std::move(handler)});
  return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name, const ContentWorld& world) {
  // The entry is moved out before it is erased, so that a handler whose last
  // owner is this controller ends after the list is consistent again.
  for (auto entry = handlers_.begin(); entry != handlers_.end(); ++entry) {
    if (entry->name == name && *entry->world == world) {
      auto last = std::move(entry->handler);
      handlers_.erase(entry);
      // The erase invalidates the iterator, so the loop must not go on. No second match can exist,
      // as adding refuses duplicates.
      return;
    }
  }
}

bool UserContentController::post(const ScriptMessage& message) {
  // A message without a world counts as coming from the page world. The reference stays valid
  // after the temporary pointer is gone, because pageWorld() keeps its own owner for the life of
  // the process.
  const ContentWorld& world = message.world ? *message.world : *ContentWorld::pageWorld();
  for (const auto& entry : handlers_) {
    if (entry.name == message.name && *entry.world == world) {
      // Held for the call: the handler may remove itself.
      auto handler = entry.handler;
      ScriptMessage delivered = message;
      // The handler sees the world it was registered with, even when the sender left it null.
      delivered.world = entry.world;
      handler->didReceiveScriptMessage(*this, delivered);
      // Returns without touching `entry` again, since the handler may have changed the list.
      return true;
    }
  }
  return false;
}

WebView::WebView(Rect frame, WebViewConfiguration configuration)
    : View(frame, false), configuration_(std::move(configuration)) {
  // Missing parts are filled in once, here, so requestNewWindow passes on a configuration with
  // both set. Views without a store share the default one, but each view without a controller gets
  // its own.
  if (!configuration_.websiteDataStore) configuration_.websiteDataStore = WebsiteDataStore::defaultDataStore();
  if (!configuration_.userContentController)
    configuration_.userContentController = std::make_shared<UserContentController>();
}

void WebView::loadHTMLString(std::string html, std::optional<std::string> baseURL) {
  html_ = std::move(html);
  baseURL_ = std::move(baseURL);
  // Stays true until finishNavigation() or terminateContentProcess() clears it.
  loading_ = true;
}

void WebView::setAllMediaPlaybackSuspended(bool suspended, const std::function<void()>& completion) {
  mediaSuspended_ = suspended;
  if (completion) completion();
}

void WebView::evaluateJavaScript(std::string source, FrameInfo frame, const std::shared_ptr<ContentWorld>& world,
                                 const std::function<void()>& completion) {
  // A null world is recorded as having no name.
  evaluated_.push_back({std::move(source), frame, world ? world->name() : std::nullopt});
  // Runs before this method returns, so the caller must be ready for its completion at once.
  if (completion) completion();
}

std::optional<NavigationActionPolicy> WebView::navigate(const NavigationAction& action) {
  // The delegate may release the last other owner of this view during the call, and members are
  // still used afterwards.
  auto keep = shared_from_this();
  auto delegate = navigationDelegate();
  if (!delegate) return NavigationActionPolicy::allow;
  std::optional<NavigationActionPolicy> decision;
  delegate->decidePolicyForNavigationAction(*this, action, [&decision](NavigationActionPolicy policy) {
    // The first decision stands; a later one during the same call is ignored.
    if (!decision) decision = policy;
  });
  // Only an allowed navigation of the main frame starts a load. A subframe, a missing target
  // frame, a cancelled or an undecided action leaves loading_ as it was.
  if (decision == NavigationActionPolicy::allow && action.targetFrame && action.targetFrame->mainFrame)
    loading_ = true;
  return decision;
}

void WebView::finishNavigation() {
  auto keep = shared_from_this();
  // Cleared before the delegate is told, so that a load it starts from the callback is not wiped
  // out afterwards.
  loading_ = false;
  if (auto delegate = navigationDelegate()) delegate->didFinishNavigation(*this);
}

void WebView::terminateContentProcess() {
  auto keep = shared_from_this();
  // Both flags are settled first, so the delegate sees the ended state and may begin a new load
  // from its callback.
  contentProcessRunning_ = false;
  loading_ = false;
  if (auto delegate = navigationDelegate()) delegate->webContentProcessDidTerminate(*this);
}

bool WebView::requestNewWindow(const NavigationAction& action) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  if (!delegate) return false;
  // A copy, so that replacing its members leaves this view's configuration alone. The data store
  // and controller it points to are still the same objects.
  WebViewConfiguration configuration = configuration_;
  // True only if the delegate returned a view; the new view is not kept here.
  return delegate->createWebView(*this, configuration, action) != nullptr;
}

std::optional<PermissionDecision> WebView::requestCapture(MediaCaptureType type) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  // With no delegate the outcome is to ask the user, which differs from the empty result of a
  // delegate that has not answered.
  if (!delegate) return PermissionDecision::prompt;
  std::optional<PermissionDecision> answer;
  delegate->requestMediaCapturePermission(*this, "", FrameInfo{}, type, [&answer](PermissionDecision decision) {
    if (!answer) answer = decision;
  });
  return answer;
}

// Two layers: the outer one tells whether an answer came, the inner one whether it holds files.
std::optional<std::optional<std::vector<std::string>>> WebView::openPanel(const OpenPanelParameters& parameters) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  // Wraps an empty inner value, so the caller gets an answer without files. Returning std::nullopt
  // would mean no answer yet.
  if (!delegate) return std::optional<std::vector<std::string>>{};
  std::optional<std::optional<std::vector<std::string>>> answer;
  delegate->runOpenPanel(*this, parameters, FrameInfo{},
                         [&answer](std::optional<std::vector<std::string>> files) {
                           if (!answer) answer = std::move(files);
                         });
  return answer;
}

bool WebView::alert(const std::string& message) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  // With nobody to show the alert, it counts as dismissed. Otherwise the result is true only if
  // the delegate completed the panel during its call.
  if (!delegate) return true;
  bool answered = false;
  delegate->runJavaScriptAlertPanel(*this, message, FrameInfo{}, [&answered] { answered = true; });
  return answered;
}

std::optional<bool> WebView::confirm(const std::string& message) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  // An actual answer of no, distinct from the empty optional of an unanswered panel.
  if (!delegate) return false;
  std::optional<bool> answer;
  delegate->runJavaScriptConfirmPanel(*this, message, FrameInfo{}, [&answer](bool yes) {
    if (!answer) answer = yes;
  });
  return answer;
}

std::optional<std::optional<std::string>> WebView::prompt(const std::string& message,
                                                          const std::optional<std::string>& defaultText) {
  auto keep = shared_from_this();
  auto delegate = uiDelegate();
  // As in openPanel(), this is an answer without text, not a missing answer. The default text is
  // not used in its place.
  if (!delegate) return std::optional<std::string>{};
  std::optional<std::optional<std::string>> answer;
  delegate->runJavaScriptTextInputPanel(*this, message, defaultText, FrameInfo{},
                                        [&answer](std::optional<std::string> text) {
                                          if (!answer) answer = std::move(text);
                                        });
  return answer;
}

}  // namespace desktop
