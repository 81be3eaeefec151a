// The desktop model's view tree and its registry of live views.
#include <gtest/gtest.h>

#include "desktop/view.h"

using desktop::Rect;
using desktop::View;
using desktop::Window;

// Checks which addresses and ids the registry resolves to a live view, and how the tree keeps
// order, ownership and the link to a window. Views are held through shared handles, so a test ends
// one by dropping its last handle or calling destroy(). An address is a plain integer that keeps
// nothing alive, so it can be saved and looked up after the view is gone.
TEST(ViewRegistry, KnowsLiveViewsAndForgetsDestroyedOnes) {
  auto view = View::make(Rect{0, 0, 10, 10}, false);
  const uintptr_t address = view->address();
  EXPECT_EQ(View::live(address), view);
  EXPECT_EQ(View::withId(view->id()), view);
  view.reset();
  EXPECT_EQ(View::live(address), nullptr);
}

TEST(ViewRegistry, ForgedAddressIsNoView) {
  int notAView = 0;
  EXPECT_EQ(View::live(reinterpret_cast<uintptr_t>(&notAView)), nullptr);
  EXPECT_EQ(View::live(0), nullptr);
}

TEST(ViewRegistry, DestroyMakesTheAddressStaleWhileAnOwnerRemains) {
  auto parent = View::make(Rect{0, 0, 10, 10}, false);
  auto child = View::make(Rect{1, 1, 2, 2}, false);
  parent->addSubview(child);
  // The local handle still owns child after this, so its address can be read while the registry
  // already answers null.
  child->destroy();
  EXPECT_EQ(View::live(child->address()), nullptr);
  EXPECT_TRUE(parent->subviews().empty());
  EXPECT_EQ(child->superview(), nullptr);
}

TEST(ViewTree, WindowComesFromTheRootOfTheChain) {
  auto root = View::make(Rect{0, 0, 100, 100}, false);
  auto host = View::make(Rect{0, 0, 100, 100}, true);
  root->addSubview(host);
  auto window = Window::make(root);
  EXPECT_EQ(host->window(), window);
  host->removeFromSuperview();
  EXPECT_EQ(host->window(), nullptr);
  root->addSubview(host);
  window->close();
  EXPECT_EQ(host->window(), nullptr);
  EXPECT_EQ(root->window(), nullptr);
}

TEST(ViewTree, AddsOnTopOrJustAboveASibling) {
  auto root = View::make(Rect{0, 0, 100, 100}, false);
  auto a = View::make(Rect{}, false), b = View::make(Rect{}, false), c = View::make(Rect{}, false);
  root->addSubview(a);
  root->addSubview(b);
  // c lands one place above the named sibling: [a, b] becomes [a, c, b], the last entry being
  // topmost.
  root->addSubview(c, a.get());
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[0], a);
  EXPECT_EQ(root->subviews()[1], c);
  EXPECT_EQ(root->subviews()[2], b);
  // Adding a view that is already there moves it rather than doubling it.
  root->addSubview(a);
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[2], a);
}

TEST(ViewTree, RefusesToHoldItsOwnAncestor) {
  auto root = View::make(Rect{}, false);
  auto child = View::make(Rect{}, false);
  root->addSubview(child);
  // Either call would close a loop, root under its own child or child under itself, so both must
  // leave the tree unchanged.
  child->addSubview(root);
  child->addSubview(child);
  EXPECT_TRUE(child->subviews().empty());
  EXPECT_EQ(root->superview(), nullptr);
}

TEST(ViewTree, SuperviewOwnsItsSubviews) {
  auto root = View::make(Rect{}, false);
  uintptr_t address = 0;
  {
    auto child = View::make(Rect{}, false);
    address = child->address();
    root->addSubview(child);
  }
  ASSERT_NE(View::live(address), nullptr);
  // The local handle ended with its scope, leaving root as the owner; removal drops that hold and
  // the view dies.
  View::live(address)->removeFromSuperview();
  EXPECT_EQ(View::live(address), nullptr);
}

TEST(ViewRegistry, AStaleAddressNeverNamesALaterView) {
  uintptr_t stale = 0;
  {
    auto dead = View::make(Rect{}, false);
    stale = dead->address();
  }
  // Views made after it, as many as a long session makes in a row, never
  // take the dead view's address.
  std::vector<std::shared_ptr<View>> later;
  for (int i = 0; i < 1000; ++i) {
    later.push_back(View::make(Rect{}, false));
    // Freeing a view just before making the next gives the allocator memory to reuse, so a
    // recycled address would likely show up here.
    later.pop_back();
    auto kept = View::make(Rect{}, false);
    EXPECT_NE(kept->address(), stale);
  }
  EXPECT_EQ(View::live(stale), nullptr);
}

// The hold on freed views has a fixed room: it fills by one a view freed up
// to its limit, and every view freed after that gives the oldest back.
TEST(ViewRegistry, FreedViewsAreHeldBackUpToTheLimitAndNoFurther) {
  const size_t before = View::retiredCount();
  ASSERT_LE(before, View::retiredLimit);
  const size_t room = View::retiredLimit - before;
  for (size_t i = 0; i < room / 2; ++i) View::make(Rect{}, false).reset();
  EXPECT_EQ(View::retiredCount(), before + room / 2);
  for (size_t i = 0; i < View::retiredLimit + 10; ++i) View::make(Rect{}, false).reset();
  EXPECT_EQ(View::retiredCount(), View::retiredLimit);
}
