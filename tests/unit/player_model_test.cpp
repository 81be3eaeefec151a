// The desktop model under the player: conversions and hit testing in a view
// tree, web views and their controller, and the player's Linux backend (host
// views held weakly, the veiled web view).
#include <gtest/gtest.h>

#include "desktop/webview.h"
#include "player_platform.h"

using desktop::Point;
using desktop::Rect;
using desktop::View;
using desktop::WebView;
using desktop::Window;

namespace {

// Compares field by field within GoogleTest's few-ULP tolerance, so a failure names the coordinate
// that is off.
void expectRect(const Rect& actual, const Rect& expected) {
  EXPECT_DOUBLE_EQ(actual.x, expected.x);
  EXPECT_DOUBLE_EQ(actual.y, expected.y);
  EXPECT_DOUBLE_EQ(actual.width, expected.width);
  EXPECT_DOUBLE_EQ(actual.height, expected.height);
}

// root (unflipped, 800 x 600) > a (flipped, at 100,50 size 400 x 300) > b (unflipped, at 10,20 size 100 x 80)
struct Tree {
  std::shared_ptr<View> root = View::make(Rect{0, 0, 800, 600}, false);
  std::shared_ptr<View> a = View::make(Rect{100, 50, 400, 300}, true);
  std::shared_ptr<View> b = View::make(Rect{10, 20, 100, 80}, false);
  // Built from root, which therefore has to be declared above it: members are initialised in the
  // order of declaration.
  std::shared_ptr<Window> window = Window::make(root);
  Tree() {
    root->addSubview(a);
    a->addSubview(b);
  }
};

}  // namespace

// The numbers follow from a spanning root y 50 to 350. Ten units down from its top edge end at
// 340. In a, b spans y 20 to 100, and ten units up from its bottom edge start at 90. Taking that
// on to the root gives 350 - 90 - 10 = 250, and x is 100 + 10 = 110.
TEST(ViewConversion, TurnsTheAxisOverOnlyBetweenFlippedAndUnflipped) {
  Tree t;
  // a is flipped in an unflipped root: its top edge is at root y 350.
  expectRect(t.a->convertRect(Rect{0, 0, 10, 10}, t.root.get()), Rect{100, 340, 10, 10});
  // b is unflipped in flipped a: its bottom edge is at a's y 100.
  expectRect(t.b->convertRect(Rect{0, 0, 10, 10}, t.a.get()), Rect{10, 90, 10, 10});
  // Through two turns b's axis runs as the root's again.
  expectRect(t.b->convertRect(Rect{0, 0, 10, 10}, t.root.get()), Rect{110, 250, 10, 10});
  // A null target means the window's coordinates, which equal the root's here because the root is
  // unflipped and sits at the origin.
  expectRect(t.b->convertRect(Rect{0, 0, 10, 10}, nullptr), Rect{110, 250, 10, 10});
}

TEST(ViewConversion, GoesBothWaysBetweenAnyTwoViews) {
  Tree t;
  // Partly outside the views and not whole numbers, so clamping or rounding in a conversion would
  // show.
  const Rect start{3.5, -7.25, 20, 30};
  const std::shared_ptr<View> views[] = {t.root, t.a, t.b};
  for (const auto& from : views) {
    for (const auto& to : views) {
      // The inner call goes from `from` to `to`, the outer one back. The nine pairs include each
      // view with itself.
      expectRect(to->convertRect(from->convertRect(start, to.get()), from.get()), start);
    }
  }
  // A point has no height to take into account when the axis turns. b's origin is at root (110,
  // 250), so (1, 2) becomes (-109, -248) in b.
  const Point p = t.root->convertPoint(Point{1, 2}, t.b.get());
  const Point back = t.b->convertPoint(p, t.root.get());
  EXPECT_DOUBLE_EQ(back.x, 1);
  EXPECT_DOUBLE_EQ(back.y, 2);
}

namespace {

class Transparent final : public View {
 public:
  // Null for each point, which the caller must take as "not here" and go on to the views behind.
  std::shared_ptr<View> hitTest(Point) override { return nullptr; }

 private:
  friend class View;
  using View::View;
};

}  // namespace

// The main point, (115, 255), lies in root, a and b at once, so each change to the tree moves the
// answer to another view.
TEST(HitTest, FindsTheFrontmostViewAndSkipsHiddenOnes) {
  Tree t;
  auto front = View::make(Rect{100, 250, 50, 50}, false);  // over b's place in the root
  // b's place in the root is x 110..210, y 250..330 (unflipped).
  EXPECT_EQ(t.window->hitTest(Point{115, 255}), t.b);
  // Added after a, so it lies in front of a and of b inside it.
  t.root->addSubview(front);
  EXPECT_EQ(t.window->hitTest(Point{115, 255}), front);
  front->setHidden(true);
  EXPECT_EQ(t.window->hitTest(Point{115, 255}), t.b);
  // Inside a, whose corner is at (100, 50), but left of b, which starts at x 110.
  EXPECT_EQ(t.window->hitTest(Point{105, 55}), t.a);
  EXPECT_EQ(t.window->hitTest(Point{5, 5}), t.root);
  // Beyond the root's width of 800, where not even the root answers.
  EXPECT_EQ(t.window->hitTest(Point{900, 5}), nullptr);
  // A hidden view hides what it holds.
  t.a->setHidden(true);
  EXPECT_EQ(t.window->hitTest(Point{115, 255}), t.root);
}

// The veil is the last subview added and covers the whole root, so it is asked first. Its null
// must not end the search, which still has to reach b.
TEST(HitTest, AnOverriddenHitTestLetsThePointThrough) {
  Tree t;
  auto veil = View::make<Transparent>(Rect{0, 0, 800, 600}, false);
  t.root->addSubview(veil);
  EXPECT_EQ(t.window->hitTest(Point{115, 255}), t.b);
}

namespace {

// Serves as a handler and as a delegate. It overrides none of the navigation methods, so as a
// delegate it only shows how long it is held.
struct Recorder final : desktop::ScriptMessageHandler, desktop::NavigationDelegate {
  std::vector<std::string> bodies;
  void didReceiveScriptMessage(desktop::UserContentController&, const desktop::ScriptMessage& message) override {
    bodies.push_back(message.body.string);
  }
};

}  // namespace

TEST(WebViewModel, SharesTheControllerAndHoldsHandlersStronglyUntilRemoved) {
  desktop::WebViewConfiguration configuration;
  auto view = View::make<WebView>(Rect{}, configuration);
  // The same controller, not a copy: handlers added through the configuration afterwards reach the
  // view.
  EXPECT_EQ(view->configuration().userContentController, configuration.userContentController);
  EXPECT_TRUE(view->configuration().websiteDataStore->isPersistent());

  auto world = desktop::ContentWorld::worldWithName("w");
  std::weak_ptr<Recorder> weak;
  {
    auto recorder = std::make_shared<Recorder>();
    weak = recorder;
    EXPECT_TRUE(configuration.userContentController->addScriptMessageHandler(recorder, world, "h"));
    // A name can be taken only once in a world; the second registration is refused.
    EXPECT_FALSE(configuration.userContentController->addScriptMessageHandler(recorder, world, "h"));
  }
  // The local pointer is gone by now, so the controller's own reference is what keeps the recorder
  // alive.
  ASSERT_FALSE(weak.expired());
  desktop::ScriptMessage message;
  message.name = "h";
  message.body.type = desktop::ScriptValue::Type::string;
  message.body.string = "hello";
  // Asking for "w" again must lead to the world the handler was registered in, or this message
  // would not be delivered.
  message.world = desktop::ContentWorld::worldWithName("w");
  EXPECT_TRUE(configuration.userContentController->post(message));
  message.world = desktop::ContentWorld::pageWorld();
  // The name matches but the world does not, so post finds no handler, and the recorded list below
  // still holds one body.
  EXPECT_FALSE(configuration.userContentController->post(message));
  EXPECT_EQ(weak.lock()->bodies, std::vector<std::string>{"hello"});

  configuration.userContentController->removeScriptMessageHandler("h", *desktop::ContentWorld::worldWithName("w"));
  // Removal drops the last strong reference, which destroys the recorder.
  EXPECT_TRUE(weak.expired());
}

TEST(WebViewModel, HoldsItsDelegatesWeaklyAndFallsBackToDefaults) {
  auto view = View::make<WebView>(Rect{}, desktop::WebViewConfiguration{});
  desktop::NavigationAction action;
  action.url = "https://example.com/";
  {
    auto delegate = std::make_shared<Recorder>();
    view->setNavigationDelegate(delegate);
    EXPECT_NE(view->navigationDelegate(), nullptr);
  }
  // The view did not prolong the delegate's life. Each question below is then answered by the
  // view's own default.
  EXPECT_EQ(view->navigationDelegate(), nullptr);
  EXPECT_EQ(view->navigate(action), desktop::NavigationActionPolicy::allow);
  EXPECT_FALSE(view->requestNewWindow(action));
  EXPECT_EQ(view->confirm("?"), false);
  EXPECT_EQ(view->requestCapture(desktop::MediaCaptureType::camera), desktop::PermissionDecision::prompt);
}

TEST(PlayerBackend, HostViewIsWeakAndGoneOnceDestroyed) {
  Tree t;
  auto host = player_platform::hostView(t.b->address());
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->inWindow());
  EXPECT_TRUE(host->hasSuperview());
  EXPECT_FALSE(host->isFlipped());
  // The tree still holds a pointer to b, so its memory stays valid. What the host view must notice
  // is destroy(), not the release of the object.
  t.b->destroy();
  EXPECT_FALSE(host->inWindow());
  EXPECT_FALSE(host->hasSuperview());
  // The address is unchanged, yet a destroyed view can no longer be looked up by it.
  EXPECT_EQ(player_platform::hostView(t.b->address()), nullptr);
  int notAView = 0;
  EXPECT_EQ(player_platform::hostView(reinterpret_cast<uintptr_t>(&notAView)), nullptr);
}
