// The Linux key-typing backend: the key places, what keysyms type, the
// system's keyboard configuration, and translations on installed layouts.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <set>
#include <string>

#include "desktop/keyboard.h"
#include "keyboard_linux.h"
#include "keyboard_platform.h"

namespace {

using keyboard_scan::KeyText;

std::u16string textOf(const KeyText& t) { return std::u16string(t.units, t.length); }

// Failures come back as marker texts, so a failed comparison shows which step went wrong. In
// state, 2 is Shift and 1 is Command; 3 holds both.
std::u16string translate(const char* id, uint16_t key, uint8_t state) {
  const auto source = keyboard_platform::installedSource(id);
  if (!source) return u"<no source>";
  KeyText out;
  if (!source->translate(key, state, keyboard_platform::keyboardType(), out)) return u"<error>";
  return textOf(out);
}

TEST(KeyPlaces, EveryCodeHasItsOwnKeyAtTheAnsiPlace) {
  // The set drops duplicates, so 51 entries for the codes 0 to 50 mean that no two codes share a
  // key.
  std::set<uint16_t> keys(std::begin(keyboard_linux::evdevKeyOf), std::end(keyboard_linux::evdevKeyOf));
  EXPECT_EQ(keys.size(), 51u);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[0], KEY_A);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[6], KEY_Z);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[16], KEY_Y);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[10], KEY_102ND);
  // Codes 22 and 23 run against the order of the digits, so the table cannot be replaced by
  // counting upwards.
  EXPECT_EQ(keyboard_linux::evdevKeyOf[22], KEY_6);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[23], KEY_5);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[36], KEY_ENTER);
  EXPECT_EQ(keyboard_linux::evdevKeyOf[50], KEY_GRAVE);
}

TEST(KeysymText, DeadKeysGiveTheirSpacingCharacter) {
  const uint32_t circumflex = XKB_KEY_dead_circumflex, acute = XKB_KEY_dead_acute;
  KeyText out;
  ASSERT_TRUE(keyboard_linux::textOfKeysyms(&circumflex, 1, out));
  EXPECT_EQ(textOf(out), u"^");
  ASSERT_TRUE(keyboard_linux::textOfKeysyms(&acute, 1, out));
  EXPECT_EQ(textOf(out), u"\u00b4");
}

TEST(KeysymText, KeysTypingNothingGiveEmptyText) {
  const uint32_t keysyms[] = {XKB_KEY_Shift_L, XKB_KEY_NoSymbol};
  KeyText out;
  // A leftover length shows that the call resets the output. Typing nothing is a success with
  // empty text, distinct from the error below.
  out.length = 3;
  ASSERT_TRUE(keyboard_linux::textOfKeysyms(keysyms, 2, out));
  EXPECT_EQ(out.length, 0);
}

TEST(KeysymText, TextBeyondFourUnitsIsAnErrorWithEmptyText) {
  // Keysyms from 0x01000000 upwards carry a Unicode code point, here U+1F600, which UTF-16 writes
  // as a surrogate pair. That makes 1 + 1 + 2 = 4 units, exactly the limit.
  const uint32_t four[] = {XKB_KEY_a, XKB_KEY_b, 0x0101F600};  // a, b and one character in two units
  KeyText out;
  ASSERT_TRUE(keyboard_linux::textOfKeysyms(four, 3, out));
  EXPECT_EQ(textOf(out), u"ab\U0001F600");
  const uint32_t five[] = {XKB_KEY_a, XKB_KEY_b, XKB_KEY_c, XKB_KEY_d, XKB_KEY_e};
  EXPECT_FALSE(keyboard_linux::textOfKeysyms(five, 5, out));
  EXPECT_EQ(out.length, 0);
  // Only four keysyms, but 3 + 2 = 5 units: the limit applies to the text, so checking the number
  // of keysyms would let this through.
  const uint32_t split[] = {XKB_KEY_a, XKB_KEY_b, XKB_KEY_c, 0x0101F600};
  EXPECT_FALSE(keyboard_linux::textOfKeysyms(split, 4, out));
}

TEST(KeyboardConfiguration, ReadsTheFirstGroupOfShellAssignments) {
  // The input mixes double, single and no quotes, indentation, a carriage return and a
  // commented-out line. Of a comma list only the first entry counts: de,us gives de, and the
  // trailing comma after nodeadkeys is dropped.
  const auto c = keyboard_linux::parseConfiguration(
      "# KEYBOARD CONFIGURATION FILE\n"
      "XKBMODEL=\"pc104\"\n"
      "  XKBLAYOUT='de,us'\n"
      "XKBVARIANT=nodeadkeys,\r\n"
      "#XKBOPTIONS=\"ctrl:nocaps\"\n"
      "BACKSPACE=\"guess\"\n");
  EXPECT_EQ(c.layout, "de");
  EXPECT_EQ(c.variant, "nodeadkeys");
  EXPECT_EQ(c.model, "pc104");
  // An absent setting stays empty here; the fallback to us is applied later, when the current
  // layout is chosen.
  EXPECT_EQ(keyboard_linux::parseConfiguration("").layout, "");
}

class CurrentLayout : public testing::Test {
 protected:
  void SetUp() override {
    // Settings of the session running the tests would otherwise win over the file.
    unsetenv("XKB_DEFAULT_LAYOUT");
    unsetenv("XKB_DEFAULT_VARIANT");
    char name[] = "/tmp/keyboard-configuration-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp opens the file it creates, but only the name is needed, as write() opens it anew
    // each time.
    close(fd);
    file_ = name;
    desktop::keyboard().setConfigurationFile(file_);
  }
  void TearDown() override {
    std::remove(file_.c_str());
    // The keyboard object is shared by the whole process, so it must not go on pointing at the
    // deleted file.
    desktop::keyboard().setConfigurationFile(std::nullopt);
    unsetenv("XKB_DEFAULT_LAYOUT");
    unsetenv("XKB_DEFAULT_VARIANT");
  }
  void write(const char* text) {
    FILE* f = std::fopen(file_.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string file_;
};

TEST_F(CurrentLayout, TheEnvironmentComesFirstThenTheFileThenUs) {
  write("XKBLAYOUT=\"fr\"\nXKBVARIANT=\"bepo\"\n");
  setenv("XKB_DEFAULT_LAYOUT", "de,us", 1);
  setenv("XKB_DEFAULT_VARIANT", "nodeadkeys", 1);
  // The returned source is dropped. The call is repeated after each change so that the identifier
  // read next reflects the new configuration.
  keyboard_platform::currentKeyboardLayout();
  EXPECT_EQ(keyboard_linux::currentLayoutIdentifier(), "de+nodeadkeys");

  // The variant stays set in the environment, yet fr+bepo is expected: layout and variant are
  // taken from the same place, so an environment variant without a layout is ignored.
  unsetenv("XKB_DEFAULT_LAYOUT");
  keyboard_platform::currentKeyboardLayout();
  EXPECT_EQ(keyboard_linux::currentLayoutIdentifier(), "fr+bepo");

  write("# nothing set\n");
  keyboard_platform::currentKeyboardLayout();
  EXPECT_EQ(keyboard_linux::currentLayoutIdentifier(), "us");
}

TEST(InstalledLayouts, TranslateAtThePhysicalPlaces) {
  // German: the keys at the US places of Y and Z are swapped, so code 16
  // (the US Y place) types z and code 6 (the US Z place) types y.
  EXPECT_EQ(translate("de", 16, 0), u"z");
  EXPECT_EQ(translate("de", 6, 0), u"y");
  EXPECT_EQ(translate("de", 6, 2), u"Y");
  // Its key left of 1 is a dead circumflex: typed alone, the accent itself.
  EXPECT_EQ(translate("de", 50, 0), u"^");
  // French: the 1 key types an ampersand, and its digit with Shift.
  EXPECT_EQ(translate("fr", 18, 0), u"&");
  EXPECT_EQ(translate("fr", 18, 2), u"1");
  // Dvorak: the US S place types o.
  EXPECT_EQ(translate("us+dvorak", 1, 0), u"o");
  // Command (Super) changes no level of these layouts.
  EXPECT_EQ(translate("us", 0, 1), u"a");
  // State 3 is Shift with Command, which must type the same as Shift alone.
  EXPECT_EQ(translate("us", 18, 3), u"!");
  EXPECT_EQ(translate("us", 36, 0), u"\r");
  EXPECT_EQ(translate("us", 49, 0), u" ");
}

// 50 is the last code with an entry in evdevKeyOf, so 51 must be refused before the table is read.
TEST(InstalledLayouts, AKeyCodePast50IsAnError) { EXPECT_EQ(translate("us", 51, 0), u"<error>"); }

TEST(InstalledLayouts, OnlyListedLayoutsAndVariantsAreInstalled) {
  EXPECT_NE(keyboard_platform::installedSource("us"), nullptr);
  EXPECT_NE(keyboard_platform::installedSource("us+dvorak"), nullptr);
  // A plus sign with nothing after it is not read as the plain layout.
  EXPECT_EQ(keyboard_platform::installedSource("us+"), nullptr);
  EXPECT_EQ(keyboard_platform::installedSource("us+no-such-variant"), nullptr);
  EXPECT_EQ(keyboard_platform::installedSource("no-such-layout"), nullptr);
  EXPECT_EQ(keyboard_platform::installedSource(""), nullptr);
}

TEST(InstalledLayouts, ALayoutThatDoesNotCompileHasNoKeyLayout) {
  // A layout named by the environment is not looked up in the installed list first. The result is
  // a source without a key layout, where installedSource gives null for the same name.
  setenv("XKB_DEFAULT_LAYOUT", "no-such-layout", 1);
  const auto source = keyboard_platform::currentKeyboardLayout();
  // Unset before the assertions, because a failing ASSERT returns from the test at once and would
  // leave the variable to later tests.
  unsetenv("XKB_DEFAULT_LAYOUT");
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->hasKeyLayout());
}

}  // namespace
