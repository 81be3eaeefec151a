// The scale an application's X11 window is drawn at, from the display's
// resources, and whose such a window is.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "window_owner.h"
#include "x11_window_linux.h"

using x11_window::scaleFromResources;

TEST(X11Scale, IsXftDpiOver96) {
  const struct {
    const char* resources;
    double scale;
  } cases[] = {
      {"Xft.dpi:\t192\n", 2},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
      {"Xft.dpi: 120", 1.25},
      {"  Xft.dpi :\t96.0 \r\n", 1},
      // The last entry wins, as merged resources do.
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(scaleFromResources(c.resources), c.scale) << c.resources;
}

TEST(X11Scale, IsOneWithoutAUsableXftDpi) {
  const char* const cases[] = {
      "",
      "Xft.antialias:\t1\n",
      "Xft.dpix:\t192\n",        // another resource whose name starts alike
      "*dpi:\t192\n",            // not the Xft resource
      "Xft.dpi:\t\n",
      "Xft.dpi:\t-192\n",
      "Xft.dpi:\t0\n",
      "Xft.dpi:\t1e3\n",
      "Xft.dpi:\tnan\n",
      "Xft.dpi:\t192px\n",
      "Xft.dpi:\t100000\n",
      "Xft.dpi\t192\n",
  };
  for (const char* resources : cases) EXPECT_DOUBLE_EQ(scaleFromResources(resources), 1) << resources;
}

TEST(X11Scale, AnEntryThatIsNoNumberOverridesAnEarlierOne) {
  EXPECT_DOUBLE_EQ(scaleFromResources("Xft.dpi:\t192\nXft.dpi:\tbig\n"), 1);
}

TEST(X11Window, IdsThatCannotNameAWindowAreRefusedBeforeAnyDisplayIsAsked) {
  EXPECT_FALSE(x11_window::ownWindow(0));
  EXPECT_FALSE(x11_window::ownWindow(uint64_t{1} << 32));
  EXPECT_FALSE(x11_window::ownWindow(UINT64_MAX));
}

namespace {

// A display's windows as the walk sees them: each id's parent (0: a child
// of the root), its pid mark if any, and whether it exists at all.
struct FakeWindow {
  uint32_t parent = 0;
  std::optional<uint32_t> pid;
  bool exists = true;
};

bool walk(const std::map<uint32_t, FakeWindow>& display, uint32_t window, uint32_t owner) {
  return window_owner::ownedBy(
      window, owner,
      [&](uint32_t w) {
        auto found = display.find(w);
        window_owner::Mark mark;
        if (found == display.end() || !found->second.exists) return mark;
        mark.exists = true;
        mark.pid = found->second.pid;
        return mark;
      },
      [&](uint32_t w) -> std::optional<uint32_t> {
        auto found = display.find(w);
        if (found == display.end() || found->second.parent == 0) return std::nullopt;
        return found->second.parent;
      });
}

}  // namespace

TEST(X11WindowOwner, TheFirstPidMetFromTheWindowUpDecides) {
  // 10: a top-level of process 7 framed by a window manager's 1 (no mark);
  // 11 a child of 10 with no mark, 12 a child of 11 marked by process 8;
  // 20 a top-level with no mark at all; 30 a window that is gone.
  const std::map<uint32_t, FakeWindow> display = {
      {1, {0, std::nullopt}}, {10, {1, 7}}, {11, {10, std::nullopt}}, {12, {11, 8}},
      {20, {0, std::nullopt}}, {21, {20, std::nullopt}}, {30, {10, 7, false}},
  };
  const struct {
    uint32_t window;
    uint32_t owner;
    bool owned;
  } cases[] = {
      {10, 7, true},    // marked itself
      {11, 7, true},    // its top-level ancestor is, past the frame
      {11, 8, false},   // another process's
      {12, 7, false},   // its own mark is met first, and it is 8's
      {12, 8, true},
      {1, 7, false},    // the frame: no mark up to the root
      {21, 7, false},   // no mark anywhere above
      {30, 7, false},   // gone, whatever its parent says
      {99, 7, false},   // no such window
  };
  for (const auto& c : cases) EXPECT_EQ(walk(display, c.window, c.owner), c.owned) << c.window << " for " << c.owner;
}

TEST(X11WindowOwner, AChainDeeperThanAnyFrameIsNotWalkedToItsEnd) {
  std::map<uint32_t, FakeWindow> display;
  const uint32_t depth = window_owner::deepest + 1;
  display[1] = {0, 7};
  for (uint32_t id = 2; id <= depth + 1; ++id) display[id] = {id - 1, std::nullopt};
  EXPECT_TRUE(walk(display, window_owner::deepest, 7));
  EXPECT_FALSE(walk(display, depth + 1, 7));
}
