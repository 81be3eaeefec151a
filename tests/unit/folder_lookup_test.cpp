// The folder lookup's steps against a scripted system: every answer the
// system can give at each step, and what the lookup makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "folder_lookup.h"

namespace {

using folder_lookup::Answer;
using folder_lookup::Folder;
using folder_lookup::Item;
using folder_lookup::Location;
using folder_lookup::Relation;

const std::string uuidA = "0a112233445566778899aabbccddeeff";
const std::string uuidB = "b0112233445566778899aabbccddeeff";

// A system that answers from a script and records what it was asked.
struct Script {
  struct Volume {
    std::string uuid;
    std::uint64_t fsid = 0;
    bool resolvable = false;
  };
  using Folder = folder_lookup::Folder;
  struct Context {
    Relation relation = Relation::other;
  };

  struct PathAnswer {
    Answer answer;
    std::string path;
  };
  struct ItemAnswer {
    Answer answer;
    Item item;
  };
  struct UuidAnswer {
    int result;
    std::string text;
  };

  static inline std::vector<Volume> mounted;         // what every mount list shows
  static inline std::deque<PathAnswer> paths;        // pathOf's answers, in turn
  static inline std::map<std::string, ItemAnswer> items;
  static inline std::map<std::string, UuidAnswer> uuids;
  static inline int mountLists = 0;
  static inline int pathCalls = 0;
  static inline int trashCalls = 0;

  static void reset() {
    mounted.clear();
    paths.clear();
    items.clear();
    uuids.clear();
    mountLists = pathCalls = trashCalls = 0;
  }

  static std::vector<Volume> mountedVolumes() {
    ++mountLists;
    return mounted;
  }
  static Answer pathOf(const Volume&, std::uint64_t, std::string& path) {
    ++pathCalls;
    if (paths.empty()) {
      ADD_FAILURE() << "pathOf asked more often than scripted";
      return Answer::failed;
    }
    PathAnswer next = paths.front();
    paths.pop_front();
    path = next.path;
    return next.answer;
  }
  static Answer itemAt(const std::string& path, Item& item) {
    auto found = items.find(path);
    if (found == items.end()) return Answer::missing;
    item = found->second.item;
    return found->second.answer;
  }
  static int volumeUuidAt(const char* path, char* text) {
    auto found = uuids.find(path);
    if (found == uuids.end()) return -1;
    if (found->second.result == 0) std::snprintf(text, 33, "%s", found->second.text.c_str());
    return found->second.result;
  }

  static Location find(const std::vector<Volume>& volumes, const Folder& folder) {
    return folder_lookup::find<Script>(volumes, folder);
  }
  static const char* gone(const Volume& volume, const Folder& folder) {
    return folder_lookup::gone<Script>(volume, folder);
  }
  static Relation trash(const std::vector<Volume>&, const Folder&, const std::string&, Context& context) {
    ++trashCalls;
    return context.relation;
  }
};

const Folder folder{uuidA, 12, 1700000000};
const Item sameDirectory{12, true, 1700000000};
const Item otherInode{13, true, 1700000000};

struct Case {
  const char* behaviour;
  std::vector<Script::Volume> volumes;    // the call's mount list
  std::vector<Script::Volume> fresh;      // the mount list of the confirm step
  std::vector<Script::PathAnswer> paths;
  std::map<std::string, Script::ItemAnswer> items;
  std::map<std::string, Script::UuidAnswer> uuids;
  const char* standing;
  std::string path;      // the location's path afterwards
  int pathCalls;
  int freshLists;        // mount lists taken by the confirm step
};

const std::vector<Script::Volume> one{{uuidA, 7, true}};
const std::map<std::string, Script::UuidAnswer> uuidsOk{{"/v/a", {0, uuidA}}, {"/v/b", {0, uuidA}}};

std::vector<Case> findCases() {
  return {
      {"a UUID on two volumes is ambiguous and unknown", {{uuidA, 7, true}, {uuidA, 8, true}}, {}, {}, {}, {},
       "unknown", "", 0, 0},
      {"a UUID on no mounted volume is unknown", {{uuidB, 7, true}}, {}, {}, {}, {}, "unknown", "", 0, 0},
      {"a volume not searchable by inode is unknown", {{uuidA, 7, false}}, {}, {}, {}, {}, "unknown", "", 0, 0},
      {"a missing inode while the same mount stays is gone", one, one, {{Answer::missing, ""}}, {}, {}, "gone", "", 1,
       1},
      {"a missing inode with the volume mounted anew is unknown", one, {{uuidA, 9, true}}, {{Answer::missing, ""}},
       {}, {}, "unknown", "", 1, 1},
      {"a missing inode with the volume gone meanwhile is unknown", one, {}, {{Answer::missing, ""}}, {}, {},
       "unknown", "", 1, 1},
      {"a missing inode with the UUID now mounted twice is unknown", one, {{uuidA, 7, true}, {uuidA, 9, true}},
       {{Answer::missing, ""}}, {}, {}, "unknown", "", 1, 1},
      {"the confirm step does not ask whether the mount is searchable", one, {{uuidA, 7, false}},
       {{Answer::missing, ""}}, {}, {}, "gone", "", 1, 1},
      {"another failure resolving the inode is unknown", one, one, {{Answer::failed, ""}}, {}, {}, "unknown", "", 1,
       0},
      {"an empty path is no answer", one, one, {{Answer::found, ""}}, {}, {}, "unknown", "", 1, 0},
      {"another failure reading the item is unknown", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::failed, {}}}}, uuidsOk, "unknown", "/v/a", 1, 0},
      {"a directory of that inode born in that second is present", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, sameDirectory}}}, uuidsOk, "present", "/v/a", 1, 0},
      {"a stale path, then the renamed folder, is present at its new path", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}}, {{"/v/b", {Answer::found, sameDirectory}}}, uuidsOk,
       "present", "/v/b", 2, 0},
      {"a path holding another inode twice in a row is gone", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {{"/v/a", {Answer::found, otherInode}}}, uuidsOk, "gone",
       "/v/a", 2, 1},
      {"a vanished path twice in a row is gone", one, one, {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {},
       uuidsOk, "gone", "/v/a", 2, 1},
      {"the same stale path twice with the volume mounted anew is unknown", one, {{uuidA, 9, true}},
       {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {}, uuidsOk, "unknown", "/v/a", 2, 1},
      {"the same stale path at the third attempt is gone", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}, {Answer::found, "/v/b"}}, {}, uuidsOk, "gone", "/v/b", 3,
       1},
      {"three different stale paths are unknown", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}, {Answer::found, "/v/c"}}, {}, uuidsOk, "unknown", "/v/c",
       3, 0},
      {"a stale path, then a missing inode, is confirmed", one, one, {{Answer::found, "/v/a"}, {Answer::missing, ""}},
       {}, uuidsOk, "gone", "/v/a", 2, 1},
      {"a volume UUID unreadable at the path is unknown", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, sameDirectory}}}, {}, "unknown", "/v/a", 1, 0},
      {"no volume UUID at the path is unknown", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, sameDirectory}}}, {{"/v/a", {1, ""}}}, "unknown", "/v/a", 1, 0},
      {"another volume UUID at the path is unknown", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, sameDirectory}}}, {{"/v/a", {0, uuidB}}}, "unknown", "/v/a", 1, 0},
      {"a directory born in another second is gone", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, {12, true, 1700000001}}}}, uuidsOk, "gone", "/v/a", 1, 0},
      {"an item of that inode that is not a directory is gone", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, {12, false, 1700000000}}}}, uuidsOk, "gone", "/v/a", 1, 0},
  };
}

TEST(FolderLookupFind, FollowsEveryStepOfTheSearch) {
  for (const Case& c : findCases()) {
    SCOPED_TRACE(c.behaviour);
    Script::reset();
    Script::mounted = c.fresh;
    Script::paths.assign(c.paths.begin(), c.paths.end());
    Script::items = c.items;
    Script::uuids = c.uuids;

    const Location location = Script::find(c.volumes, folder);
    EXPECT_STREQ(location.standing, c.standing);
    EXPECT_EQ(location.path, c.path);
    EXPECT_EQ(location.inTrash, -1);
    EXPECT_EQ(Script::pathCalls, c.pathCalls);
    EXPECT_EQ(Script::mountLists, c.freshLists);
    EXPECT_TRUE(Script::paths.empty()) << "scripted answers left unused";
  }
}

TEST(FolderLookupFind, StandingsAreTheStaticTexts) {
  Script::reset();
  Script::mounted = one;
  Script::paths = {{Answer::missing, ""}};
  EXPECT_EQ(Script::find(one, folder).standing, folder_lookup::standing::gone);
}

// A system on which the first folder asked for is present at /v/a and the
// second gets `next` when its inode is resolved.
void scriptPresentThen(Script::PathAnswer next) {
  Script::reset();
  Script::mounted = one;
  Script::paths = {{Answer::found, "/v/a"}, std::move(next)};
  Script::items = {{"/v/a", {Answer::found, sameDirectory}}};
  Script::uuids = uuidsOk;
}

TEST(FolderLookupExecute, TakesOneMountListAndAnswersEveryElementInItsPlace) {
  scriptPresentThen({Answer::failed, ""});

  folder_lookup::Standings<Script> record;
  record.folders = {folder, Folder{}, folder, Folder{uuidB, 1, 1}};
  record.valid = {true, false, true, true};
  folder_lookup::execute(record);

  ASSERT_EQ(record.standings.size(), 4u);
  EXPECT_STREQ(record.standings[0], "present");
  EXPECT_STREQ(record.standings[1], "unknown");
  EXPECT_STREQ(record.standings[2], "unknown");
  EXPECT_STREQ(record.standings[3], "unknown");
  EXPECT_EQ(Script::mountLists, 1);
  EXPECT_EQ(Script::pathCalls, 2);
}

TEST(FolderLookupExecute, AnEmptyListStillTakesItsMountListAndAnswersNothing) {
  Script::reset();
  folder_lookup::Standings<Script> record;
  folder_lookup::execute(record);
  EXPECT_TRUE(record.standings.empty());
  EXPECT_EQ(Script::mountLists, 1);
}

TEST(FolderLookupExecute, AsksTheTrashRelationOfPresentFoldersOnly) {
  const std::pair<Relation, int> relations[] = {
      {Relation::contains, 1}, {Relation::same, 0}, {Relation::other, 0}, {Relation::failed, -1}};
  for (const auto& [relation, inTrash] : relations) {
    SCOPED_TRACE(inTrash);
    scriptPresentThen({Answer::missing, ""});

    folder_lookup::Locations<Script> record;
    record.context.relation = relation;
    record.folders = {folder, folder, Folder{}};
    record.valid = {true, true, false};
    folder_lookup::execute(record);

    ASSERT_EQ(record.locations.size(), 3u);
    EXPECT_STREQ(record.locations[0].standing, "present");
    EXPECT_EQ(record.locations[0].path, "/v/a");
    EXPECT_EQ(record.locations[0].inTrash, inTrash);
    EXPECT_STREQ(record.locations[1].standing, "gone");
    EXPECT_EQ(record.locations[1].inTrash, -1);
    EXPECT_STREQ(record.locations[2].standing, "unknown");
    EXPECT_TRUE(record.locations[2].path.empty());
    EXPECT_EQ(record.locations[2].inTrash, -1);
    EXPECT_EQ(Script::trashCalls, 1);
  }
}

TEST(FolderLookupDecimal, ReadsPlainDecimalTextUpToTwoToTheSixtyFourMinusOne) {
  const std::pair<const char*, std::uint64_t> accepted[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"00000000000000000000", 0},
      {"1700000000", 1700000000},
      {"9223372036854775807", 9223372036854775807ull},
      {"18446744073709551615", UINT64_MAX},
      {"09999999999999999999", 9999999999999999999ull},
  };
  for (const auto& [text, value] : accepted) {
    SCOPED_TRACE(text);
    std::uint64_t out = 1;
    EXPECT_TRUE(folder_lookup::decimalText(text, out));
    EXPECT_EQ(out, value);
  }
}

TEST(FolderLookupDecimal, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "18446744073709551616",   // 2^64
      "18446744073709551620",
      "99999999999999999999",
      "000000000000000000001",  // 21 characters, a small value
      "00000000000000000000000",  // what a longer text is cut to
      "-1",
      "+1",
      " 1",
      "1 ",
      "1.0",
      "1,000",
      "1e3",
      "0x10",
      "\xd9\xa1",  // a digit of another script
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    std::uint64_t out = 42;
    EXPECT_FALSE(folder_lookup::decimalText(text, out));
    EXPECT_EQ(out, 42u) << "a refused text leaves the output alone";
  }
}

}  // namespace
