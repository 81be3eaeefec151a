// The picture apps against a table standing in for the platform, and the
// locale whose order the export asks the host's collator for. (The order
// people read is the host's, tested through the export in tests/js.)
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

// The trailing slash belongs to each folder, since the cases build a full path by plain joining:
// user + "paint.desktop". The expected results give the system folder a higher rank than the other
// two, and give those two the same rank. All three must stay defined above the table of cases,
// whose initialisation reads them.
const std::string system = "/usr/share/applications/";
const std::string user = "/home/u/.local/share/applications/";
const std::string local = "/usr/local/share/applications/";

// Rows fill these fields by position, so their order matters. A fourth value of false makes an
// application no editor; a row that only lacks an icon must spell out both flags, as "true,
// false".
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

  // Only editors are given here, in table order. An entry without an identifier is skipped, but an
  // empty identifier is passed on, so the "Blank" row shows that the gathering itself leaves such
  // an application out.
  std::vector<std::string> editorIdentifiers() override {
    std::vector<std::string> identifiers;
    for (const TableApp& app : apps_) {
      if (!app.editor || !app.identifier) continue;
      std::string upper = *app.identifier;
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char may hold.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      identifiers.push_back(upper);
    }
    return identifiers;
  }

  // Lists every row, editors or not, so the gathering has to match these paths against the
  // editors' identifiers. Table order is kept because the equal-rank cases depend on which path
  // was listed first.
  std::vector<std::string> openerPaths() override {
    std::vector<std::string> paths;
    for (const TableApp& app : apps_) paths.push_back(app.path);
    return paths;
  }

  std::optional<std::string> identifierAt(const std::string& path) override { return at(path).identifier; }
  std::string displayNameAt(const std::string& path) override { return at(path).name; }

  // The count goes up before the lookup, so an application without an icon still counts as one
  // request. The empty vector is how this table says there is no icon.
  std::vector<unsigned char> iconAt(const std::string& path) override {
    ++iconsAsked;
    if (!at(path).icon) return {};
    return std::vector<unsigned char>(path.begin(), path.end());
  }

  int iconsAsked = 0;

 private:
  // Returns the first row with this path, so paths must be unique within a case. The reference
  // points into the platform's own copy of the table, which never changes after construction.
  const TableApp& at(const std::string& path) const {
    for (const TableApp& app : apps_) {
      if (app.path == path) return app;
    }
    // Makes a stray question loud. In the case with a default path and an empty table, any lookup
    // of that default would end here instead of passing quietly.
    throw std::logic_error("asked about a path that was never listed: " + path);
  }

  std::optional<std::string> default_;
  std::vector<TableApp> apps_;
};

// One entry of the result, in the position it must have. The name is the one shown after any
// extension is removed, so a row named "Tool.app.app" is expected as "Tool.app".
struct Expected {
  std::string name;
  std::string path;
  bool icon = true;
};

struct Case {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* behaviour;
  std::optional<std::string> defaultPath;
  std::vector<TableApp> apps;
  std::vector<Expected> result;
};

// Several rows are built so that a near miss gives another answer. The "applications-extra" path
// begins like the system folder up to its slash and is listed before the real one, so a prefix
// test without the slash would choose it. In byte order "Paint 10" precedes "Paint 2" because '1'
// is below '2', and "Beta" precedes "alpha" because capitals come first.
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
    // The export orders the rest for people; the gathering hands them over in
    // the byte order of their names, whatever order they were listed in.
    {"TheRestComesInTheByteOrderOfNames",
     std::nullopt,
     {{system + "g.desktop", "g", "gamma"}, {system + "b.desktop", "b", "Beta"}, {system + "a.desktop", "a", "alpha"},
      {system + "10.desktop", "p10", "Paint 10"}, {system + "2.desktop", "p2", "Paint 2"}},
     {{"Beta", system + "b.desktop"}, {"Paint 10", system + "10.desktop"}, {"Paint 2", system + "2.desktop"},
      {"alpha", system + "a.desktop"}, {"gamma", system + "g.desktop"}}},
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

class PictureAppsTable : public testing::TestWithParam<Case> {};

TEST_P(PictureAppsTable, Gathers) {
  const Case& c = GetParam();
  TablePlatform platform(c.defaultPath, c.apps);
  const std::vector<PictureApp> apps = pictureApps(platform);

  // Stops the test on a size mismatch, since the loop below indexes both vectors with the same i.
  ASSERT_EQ(apps.size(), c.result.size());
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(apps[i].name, c.result[i].name);
    EXPECT_EQ(apps[i].path, c.result[i].path);
    const std::string icon(apps[i].icon.begin(), apps[i].icon.end());
    // The table's icon bytes are the path itself, so equality proves the icon was asked for with
    // the winning path and not with that of a duplicate that lost its name.
    EXPECT_EQ(icon, c.result[i].icon ? c.result[i].path : "");
    // An empty optional equals no string, so without a default every entry must be unmarked. The
    // same holds when the default is the viewer that was left out: neither Alpha nor Mango may be
    // marked.
    EXPECT_EQ(apps[i].isDefault, c.defaultPath == apps[i].path);
  }
  // Icons are made for the result only, never for what was left out.
  EXPECT_EQ(platform.iconsAsked, static_cast<int>(c.result.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureAppsTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.behaviour; });

// The first variable that is set and not empty decides, in the order LC_ALL, LC_COLLATE, LANG. The
// row with "C" over "de_DE.UTF-8" therefore gives an empty tag, not "de-DE". From
// "fr_FR.UTF-8@euro" the encoding and modifier are cut and the underscore becomes a hyphen, giving
// "fr-FR".
TEST(CollationLocale, IsTheLocaleThatOrdersTextAsABcp47Tag) {
  // A null pointer means the variable is unset, while "" means it is set but empty; the rows show
  // that both pass the choice on to the next variable.
  struct Case {
    const char* all;
    const char* collate;
    const char* lang;
    const char* tag;
  };
  const Case cases[] = {
      {"sv_SE.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "sv-SE"},
      {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", "de-DE"},
      {"", "", "fr_FR.UTF-8@euro", "fr-FR"},
      {nullptr, nullptr, "sr_RS@latin", "sr-RS"},
      {nullptr, nullptr, "de", "de"},
      {"C", "de_DE.UTF-8", nullptr, ""},
      {"POSIX", nullptr, nullptr, ""},
      {nullptr, "C.UTF-8", "de_DE.UTF-8", ""},
      {nullptr, nullptr, ".UTF-8", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Each row must write all three variables, because the environment outlives the row and would
    // otherwise carry values into the next. A failed ASSERT inside leaves only this lambda, and
    // the loop goes on.
    const auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        ASSERT_EQ(unsetenv(name), 0);
      } else {
        // The last argument asks setenv to overwrite; with 0, a value left by an earlier row would
        // stay.
        ASSERT_EQ(setenv(name, value, 1), 0);
      }
    };
    set("LC_ALL", c.all);
    set("LC_COLLATE", c.collate);
    set("LANG", c.lang);
    EXPECT_EQ(apps_platform::collationLocale(), c.tag)
        << (c.all ? c.all : "-") << " " << (c.collate ? c.collate : "-") << " " << (c.lang ? c.lang : "-");
  }
  // The environment belongs to the whole process, so later tests in it start with LC_ALL at "C",
  // which outranks the other two variables.
  ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
}

}  // namespace
