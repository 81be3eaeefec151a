// The key scan against table layouts: which key is examined, and how the
// combination on it is named.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keyboard_scan.h"

namespace {

using keyboard_scan::Match;
using keyboard_scan::Variant;

// The states combine as bits: commandShift is command 1 together with shift 2, which makes 3.
constexpr uint8_t none = 0, command = 1, shift = 2, commandShift = 3;
constexpr uint8_t option = 8;  // a state the scan never asks for

// A layout as its translations: (key, state) to the text typed, or nullopt
// for a failed translation. Keys go past 50 so that the scan can be caught
// asking for one it must not.
struct Table {
  // A key and state missing here types nothing, and an entry holding nullopt stands for a failure.
  // Both reach the scan as an empty text, so a row uses nullopt only to say which of the two it
  // means.
  std::map<std::pair<uint16_t, uint8_t>, std::optional<std::u16string>> entries;
  // Mutable because the call operator is const. The count is what the two translation tests at the
  // end compare.
  mutable int translations = 0;

  // The translator handed to the scan. It appends at out.length and does not reset it, so it
  // relies on receiving an empty KeyText; leftovers from an earlier key would run into this key's
  // text.
  void operator()(uint16_t key, uint8_t state, keyboard_scan::KeyText& out) const {
    // Counted before the lookup, so that translations yielding nothing count as well.
    ++translations;
    const auto found = entries.find({key, state});
    if (found == entries.end() || !found->second) return;  // types nothing, or failed: left empty
    for (char16_t unit : *found->second) {
      // Bounds the writes to four units; a longer text is cut short, so a fifth unit would be
      // dropped.
      if (out.length < 4) out.units[out.length++] = unit;
    }
  }
};

struct Entry {
  uint16_t key;
  uint8_t state;
  std::optional<std::u16string> text;
};

// One row: a layout, the character looked for, and the match the scan must return for it.
struct Case {
  const char* behaviour;
  std::vector<Entry> layout;
  char16_t ch;
  Match expected;
};

// A default Match is how the scan says null. Both of its fields are compared, so a scan that finds
// nothing must leave the key at its default too.
const Match noMatch{};
Match character(char16_t ch) { return {Variant::character, ch}; }

// Each layout lists only the keys that matter; the others type nothing. To read a row, take x on
// key 0 with Command giving y: the first pass stops at key 0, Command does not give x back, and
// the search then looks for a key typing x under Command or Command and Shift, such as key 40. For
// ! on key 18 with Shift, Command alone gives 1, so the answer is the digit 1 as a shifted digit,
// not the exclamation mark.
const std::vector<Case> cases = {
    {"a key typing it unmodified and under Command names the character",
     {{0, none, u"x"}, {0, command, u"x"}}, u'x', character(u'x')},
    {"a first-pass match that Command changes and no key types under Command gives null, though Shift on another key types it",
     {{0, none, u"x"}, {0, command, u"y"}, {7, shift, u"x"}}, u'x', noMatch},
    {"the search finds a key typing it under Command and Shift",
     {{0, none, u"x"}, {0, command, u"y"}, {40, commandShift, u"x"}}, u'x', character(u'x')},
    {"the search finds a key typing it under Command alone",
     {{0, none, u"x"}, {0, command, u"y"}, {33, command, u"x"}}, u'x', character(u'x')},
    {"of two keys typing it, only the first is examined",
     {{0, none, u"x"}, {0, command, u"y"}, {5, none, u"x"}}, u'x', noMatch},
    {"Shift on key 20 names the character whatever Command gives",
     {{20, shift, u"#"}, {20, command, u"3"}, {20, commandShift, u"q"}}, u'#', character(u'#')},
    {"Shift on key 21 names the character whatever Command gives",
     {{21, shift, u"$"}, {21, command, u"4"}, {21, commandShift, u"4"}}, u'$', character(u'$')},
    {"Shift on key 23 names the character whatever Command gives",
     {{23, shift, u"%"}, {23, command, u"5"}, {23, commandShift, u"q"}}, u'%', character(u'%')},
    {"Shift on key 22 is not special and falls to the search",
     {{22, shift, u"^"}, {22, command, u"6"}, {22, commandShift, u"q"}}, u'^', noMatch},
    {"a shifted character on key 18 whose Command translation is a digit names the digit with Shift",
     {{18, shift, u"!"}, {18, commandShift, u"!"}, {18, command, u"1"}}, u'!', Match{Variant::shiftedDigit, u'1'}},
    {"a shifted character on key 18 whose Command translation is a letter names the character",
     {{18, shift, u"!"}, {18, commandShift, u"!"}, {18, command, u"q"}}, u'!', character(u'!')},
    {"a digit in the first pass is no shifted digit",
     {{18, none, u"!"}, {18, command, u"!"}, {19, command, u"1"}}, u'!', character(u'!')},
    {"a shifted key on key 24 whose Command translations are both the equals sign names the equals sign with Shift",
     {{24, shift, u"+"}, {24, commandShift, u"="}, {24, command, u"="}}, u'+', Match{Variant::shiftedKey, u'='}},
    {"a shifted key whose Command translations are both a space falls to the search",
     {{24, shift, u"+"}, {24, commandShift, u" "}, {24, command, u" "}}, u'+', noMatch},
    {"a shifted key whose Command translations are both non-ASCII falls to the search",
     {{24, shift, u"+"}, {24, commandShift, u"\u00e9"}, {24, command, u"\u00e9"}}, u'+', noMatch},
    {"a shifted key whose Command translations are both a space is still found by the search",
     {{24, shift, u"+"}, {24, commandShift, u" "}, {24, command, u" "}, {9, commandShift, u"+"}}, u'+',
     character(u'+')},
    {"a shifted key whose Command translations differ falls to the search",
     {{24, shift, u"+"}, {24, commandShift, u"="}, {24, command, u"-"}}, u'+', noMatch},
    {"key 50 is scanned",
     {{50, none, u"x"}, {50, command, u"x"}}, u'x', character(u'x')},
    {"key 51 is not scanned",
     {{51, none, u"x"}, {51, command, u"x"}, {51, shift, u"x"}, {51, commandShift, u"x"}}, u'x', noMatch},
    {"a character typed only with Option gives null",
     {{3, option, u"\u00df"}, {3, none, u"s"}}, u'\u00df', noMatch},
    {"a failed translation equals no character and the scan goes on",
     {{3, none, std::nullopt}, {9, none, u"x"}, {9, command, u"x"}}, u'x', character(u'x')},
    {"a failed Command translation of the match sends it to the search",
     {{0, none, u"x"}, {0, command, std::nullopt}, {0, commandShift, u"x"}}, u'x', character(u'x')},
    {"a key typing two units matches no single character",
     {{0, none, u"xy"}, {0, command, u"xy"}, {4, none, u"x"}, {4, command, u"x"}}, u'x', character(u'x')},
    {"a lone surrogate is matched like any unit",
     {{2, none, u"\xd800"}, {2, command, u"\xd800"}}, u'\xd800', character(u'\xd800')},
    {"a layout typing nothing gives null", {}, u'a', noMatch},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the sentence in place of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.behaviour; }

class KeyScan : public testing::TestWithParam<Case> {};

TEST_P(KeyScan, NamesTheCombination) {
  Table table;
  // A row that repeats a key and state would keep the last text, as the map holds one entry for
  // each pair.
  for (const Entry& e : GetParam().layout) table.entries[{e.key, e.state}] = e.text;
  const Match got = keyboard_scan::scan(GetParam().ch, table);
  // Variant and key are checked separately, so a failure shows which half of the answer is wrong.
  EXPECT_EQ(got.variant, GetParam().expected.variant) << GetParam().behaviour;
  EXPECT_EQ(got.key, GetParam().expected.key) << GetParam().behaviour;
}

// Names are built from the index because the sentences hold spaces and commas, which GoogleTest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Cases, KeyScan, testing::ValuesIn(cases), [](const auto& info) {
  return "case" + std::to_string(info.index);
});

// Key 1 types x with Shift and precedes key 6, so a scan trying both states of a key before moving
// on would stop at key 1. The count of nine shows that the unmodified pass runs on its own first.
TEST(KeyScanTranslations, AFirstPassMatchStopsTheScanBeforeTheShiftPass) {
  Table table;
  table.entries[{6, none}] = u"x";
  table.entries[{6, command}] = u"x";
  table.entries[{1, shift}] = u"x";
  keyboard_scan::scan(u'x', table);
  EXPECT_EQ(table.translations, 7 + 2);  // keys 0 to 6, then withCommand and commandOnly
}

TEST(KeyScanTranslations, TheWorstCaseMakes206) {
  // Key 50 with Shift, Command changing it, and no key typing it under
  // Command: both passes, the match and the whole search.
  Table table;
  // The last key in the last pass: 51 translations unmodified and 51 with Shift. The two for the
  // match come back empty, so the search tries 51 keys in two states and finds nothing: 102 + 2 +
  // 102 = 206.
  table.entries[{50, shift}] = u"x";
  const Match got = keyboard_scan::scan(u'x', table);
  EXPECT_EQ(got.variant, Variant::none);
  EXPECT_EQ(table.translations, 2 * 51 + 2 + 2 * 51);
}

}  // namespace
