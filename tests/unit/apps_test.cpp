// The picture apps against a table standing in for the platform, with the real
// order of names of the current locale.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps.h"

namespace {

// The cases append file names to these, so each ends in a slash. The slash also matters for rank:
// "/usr/share/applications-extra/" begins like the system folder only up to that point. They are
// defined above the table because it uses them while it is being initialised.
const std::string system = "/usr/share/applications/";
const std::string user = "/home/u/.local/share/applications/";
const std::string local = "/usr/local/share/applications/";

// One installed application as the platform would report it. Most rows give only path, identifier
// and name; a fourth value of false makes it no editor. To take the icon away a row must spell out
// both flags, as in {..., true, false}.
struct TableApp {
  std::string path;
  std::optional<std::string> identifier;  // nothing: the entry has none
  std::string name;
  bool editor = true;
  bool icon = true;
};

// Answers from a table. Editors are named in upper case, openers in lower
// case, so every case also shows that identifiers match whatever their case.
// An icon's bytes are its application's path, so a result shows which
// application each icon was asked for.
class TablePlatform final : public apps_platform::Platform {
 public:
  TablePlatform(std::optional<std::string> defaultPath, std::vector<TableApp> apps)
      : default_(std::move(defaultPath)), apps_(std::move(apps)) {}

  std::optional<std::string> defaultPath() override { return default_; }

  // Leaves out entries with no identifier but passes an empty one through. A row with "" is
  // therefore listed as an editor with a blank identifier, and pictureApps has to drop it itself.
  std::vector<std::string> editorIdentifiers() override {
    std::vector<std::string> identifiers;
    for (const TableApp& app : apps_) {
      if (!app.editor || !app.identifier) continue;
      std::string upper = *app.identifier;
      // The cast is needed because toupper is undefined for negative values, which a plain char
      // can hold for bytes above 127.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      identifiers.push_back(upper);
    }
    return identifiers;
  }

  // Lists every row, editor or not, in table order. The cases where the first listed wins rest on
  // that order.
  std::vector<std::string> openerPaths() override {
    std::vector<std::string> paths;
    for (const TableApp& app : apps_) paths.push_back(app.path);
    return paths;
  }

  std::optional<std::string> identifierAt(const std::string& path) override { return at(path).identifier; }
  std::string displayNameAt(const std::string& path) override { return at(path).name; }

  std::vector<unsigned char> iconAt(const std::string& path) override {
    // Counted before the check for an icon, so an application without one still counts as asked.
    // The test can then compare the count with the size of the result: Alpha and Beta make two
    // even though Beta's bytes are empty.
    ++iconsAsked;
    if (!at(path).icon) return {};
    return std::vector<unsigned char>(path.begin(), path.end());
  }

  int iconsAsked = 0;

 private:
  // Throws for a path that is not in the table, which GoogleTest reports as a failure. In
  // NothingListedIsAnEmptyResult the default names a path but the table is empty, so asking for
  // that path's name, identifier or icon would fail the case.
  const TableApp& at(const std::string& path) const {
    for (const TableApp& app : apps_) {
      if (app.path == path) return app;
    }
    throw std::logic_error("asked about a path that was never listed: " + path);
  }

  std::optional<std::string> default_;
  std::vector<TableApp> apps_;
};

// One entry of the result, in the order it must appear. With `icon` true the bytes must spell the
// entry's own path; with false they must be empty.
struct Expected {
  std::string name;
  std::string path;
  bool icon = true;
};

// One row of the table test. No `defaultPath` means the platform reports no default application.
// `behaviour` also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
  const char* behaviour;
  std::optional<std::string> defaultPath;
  std::vector<TableApp> apps;
  std::vector<Expected> result;
  const char* locale = "C";
};

// Some rows are easy to misread. The user and local folders rank the same, so b.desktop wins over
// a.desktop by being listed first. Only one ".app" is cut: "Tool.app.app" becomes "Tool.app",
// "Happ" has no dot and stays, and a bare ".app" is kept since cutting it would leave no name.
// Case is ignored between different names even in the "C" locale (alpha, Beta, gamma), but "Paint"
// and "paint" stay two entries, capital first. "Paint 10" follows "Paint 2" because digits compare
// as numbers.
const Case cases[] = {
    {"TheSystemFolderWinsANameListedSecond",
     std::nullopt,
     {{user + "paint.desktop", "paint", "Paint"}, {system + "org.paint.desktop", "org.paint", "Paint"}},
     {{"Paint", system + "org.paint.desktop"}}},
    {"TheSystemFolderWinsANameListedFirst",
     std::nullopt,
     {{system + "org.paint.desktop", "org.paint", "Paint"}, {user + "paint.desktop", "paint", "Paint"}},
     {{"Paint", system + "org.paint.desktop"}}},
    {"WithEqualRankTheFirstListedWins",
     std::nullopt,
     {{user + "b.desktop", "b", "Paint"}, {local + "a.desktop", "a", "Paint"}},
     {{"Paint", user + "b.desktop"}}},
    {"WithEqualRankInTheSystemFolderTheFirstListedWins",
     std::nullopt,
     {{system + "b.desktop", "b", "Paint"}, {system + "a.desktop", "a", "Paint"}},
     {{"Paint", system + "b.desktop"}}},
    {"AFolderBesideTheSystemFolderRanksBelowIt",
     std::nullopt,
     {{local + "paint.desktop", "l", "Paint"},
      {"/usr/share/applications-extra/paint.desktop", "e", "Paint"},
      {system + "paint.desktop", "s", "Paint"}},
     {{"Paint", system + "paint.desktop"}}},
    {"TheDefaultComesFirstEvenWhenItsNameSortsLast",
     user + "zebra.desktop",
     {{system + "alpha.desktop", "alpha", "Alpha"},
      {user + "zebra.desktop", "zebra", "Zebra"},
      {system + "mango.desktop", "mango", "Mango"}},
     {{"Zebra", user + "zebra.desktop"}, {"Alpha", system + "alpha.desktop"}, {"Mango", system + "mango.desktop"}}},
    {"TheDefaultIsLeftOutWhenItIsNoEditor",
     system + "viewer.desktop",
     {{system + "viewer.desktop", "viewer", "Viewer", false},
      {system + "mango.desktop", "mango", "Mango"},
      {system + "alpha.desktop", "alpha", "Alpha"}},
     {{"Alpha", system + "alpha.desktop"}, {"Mango", system + "mango.desktop"}}},
    {"TheDefaultWinsItsNameOverTheSystemFolder",
     user + "paint.desktop",
     {{system + "paint.desktop", "s", "Paint"}, {user + "paint.desktop", "u", "Paint"},
      {system + "alpha.desktop", "alpha", "Alpha"}},
     {{"Paint", user + "paint.desktop"}, {"Alpha", system + "alpha.desktop"}}},
    {"WithoutADefaultNothingIsPutFirst",
     std::nullopt,
     {{user + "zebra.desktop", "zebra", "Zebra"}, {system + "alpha.desktop", "alpha", "Alpha"}},
     {{"Alpha", system + "alpha.desktop"}, {"Zebra", user + "zebra.desktop"}}},
    {"ANameEndingInTheAppExtensionInAnyCaseLosesIt",
     std::nullopt,
     {{system + "a.desktop", "a", "Paint.app"},
      {system + "b.desktop", "b", "Draw.APP"},
      {system + "c.desktop", "c", "Sketch.aPp"},
      {system + "d.desktop", "d", "Happ"},
      {system + "e.desktop", "e", "Tool.app.app"},
      {system + "f.desktop", "f", ".app"}},
     {{".app", system + "f.desktop"},
      {"Draw", system + "b.desktop"},
      {"Happ", system + "d.desktop"},
      {"Paint", system + "a.desktop"},
      {"Sketch", system + "c.desktop"},
      {"Tool.app", system + "e.desktop"}}},
    {"NamesThatOnlyLoseTheExtensionShareOneEntry",
     std::nullopt,
     {{user + "a.desktop", "a", "Paint.app"}, {system + "b.desktop", "b", "Paint"}},
     {{"Paint", system + "b.desktop"}}},
    {"NamesThatDifferOnlyInCaseAreTwoEntries",
     std::nullopt,
     {{system + "a.desktop", "a", "paint"}, {system + "b.desktop", "b", "Paint"}},
     {{"Paint", system + "b.desktop"}, {"paint", system + "a.desktop"}}},
    {"CaseDoesNotDecideTheOrder",
     std::nullopt,
     {{system + "g.desktop", "g", "gamma"}, {system + "b.desktop", "b", "Beta"}, {system + "a.desktop", "a", "alpha"}},
     {{"alpha", system + "a.desktop"}, {"Beta", system + "b.desktop"}, {"gamma", system + "g.desktop"}}},
    {"NumbersSortByTheirValue",
     std::nullopt,
     {{system + "10.desktop", "p10", "Paint 10"},
      {system + "2.desktop", "p2", "Paint 2"},
      {system + "1.desktop", "p1", "Paint 1"}},
     {{"Paint 1", system + "1.desktop"}, {"Paint 2", system + "2.desktop"}, {"Paint 10", system + "10.desktop"}}},
    {"TheOrderIsTheCurrentLocales",
     std::nullopt,
     {{system + "z.desktop", "z", "Zebra"}, {system + "o.desktop", "o", "Ödla"}, {system + "a.desktop", "a", "Apa"}},
     {{"Apa", system + "a.desktop"}, {"Zebra", system + "z.desktop"}, {"Ödla", system + "o.desktop"}},
     "sv_SE.UTF-8"},
    {"TheSameNamesInAnotherLocale",
     std::nullopt,
     {{system + "z.desktop", "z", "Zebra"}, {system + "o.desktop", "o", "Ödla"}, {system + "a.desktop", "a", "Apa"}},
     {{"Apa", system + "a.desktop"}, {"Ödla", system + "o.desktop"}, {"Zebra", system + "z.desktop"}},
     "de_DE.UTF-8"},
    {"AnApplicationWithoutAnIconKeepsItsPlace",
     std::nullopt,
     {{system + "b.desktop", "b", "Beta", true, false}, {system + "a.desktop", "a", "Alpha"}},
     {{"Alpha", system + "a.desktop"}, {"Beta", system + "b.desktop", false}}},
    {"NoIdentifierNoEditorOrNoNameIsLeftOut",
     std::nullopt,
     {{system + "a.desktop", std::nullopt, "Anonymous"},
      {system + "b.desktop", "", "Blank"},
      {system + "c.desktop", "c", "Viewer", false},
      {system + "d.desktop", "d", ""},
      {system + "e.desktop", "e", "Editor"}},
     {{"Editor", system + "e.desktop"}}},
    {"NothingListedIsAnEmptyResult", system + "a.desktop", {}, {}},
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.behaviour; }

// Carries nothing but the parameter; each test builds its own TablePlatform, so the icon count
// starts at 0 every time.
class PictureAppsTable : public testing::TestWithParam<Case> {};

TEST_P(PictureAppsTable, Gathers) {
  const Case& c = GetParam();
  // LC_ALL overrides the other locale variables, and it must be set before pictureApps runs. The
  // value outlasts the test, so every case sets its own, "C" unless it says otherwise; otherwise
  // the Swedish order could leak into a later case. The Swedish and German rows hold the same
  // names: Ödla sorts after Zebra in one and between Apa and Zebra in the other.
  ASSERT_EQ(setenv("LC_ALL", c.locale, 1), 0);
  TablePlatform platform(c.defaultPath, c.apps);
  const std::vector<PictureApp> apps = pictureApps(platform);

  // Has to stop the test on a mismatch, because the loop indexes both lists with one counter.
  ASSERT_EQ(apps.size(), c.result.size());
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(apps[i].name, c.result[i].name);
    EXPECT_EQ(apps[i].path, c.result[i].path);
    // The icon bytes are the path they were asked for, so this also catches an entry that took its
    // name from one application and its icon from another of the same name.
    const std::string icon(apps[i].icon.begin(), apps[i].icon.end());
    EXPECT_EQ(icon, c.result[i].icon ? c.result[i].path : "");
  }
  // Icons are made for the result only, never for what was left out.
  EXPECT_EQ(platform.iconsAsked, static_cast<int>(c.result.size()));
}

// Names each test after its behaviour instead of its index, so one case can be picked with a
// filter and the name does not change when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, PictureAppsTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.behaviour; });

}  // namespace
