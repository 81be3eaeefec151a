// The scale an application's X11 window is drawn at, from the display's
// resources.
#include <gtest/gtest.h>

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
