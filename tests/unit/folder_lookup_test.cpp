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

// A system that answers from a script and records what it was asked. Each
// object is one call's view; relisted() gives the view of the confirm step.
struct Script {
  // A volume with an empty uuid stands for a mount that could not be examined. The fsid tells one
  // mounting from another: the same uuid with 9 in place of 7 is a volume mounted anew.
  struct Volume {
    std::string uuid;
    std::uint64_t fsid = 0;
    bool resolvable = false;
    std::uint64_t device = 0;
  };

  struct PathAnswer {
    Answer answer;
    std::string path;
  };
  struct ItemAnswer {
    Answer answer;
    Item item;
  };

  // The script and the counters are static because relisted() makes a second object, and both must
  // draw on the same answers and add to the same counts. They outlive a test, so reset() has to
  // come before each scenario.
  static inline std::vector<Volume> fresh;           // what every later mount list shows
  static inline std::deque<PathAnswer> paths;        // inodePath's answers, in turn
  static inline std::map<std::string, ItemAnswer> items;
  static inline bool answering = true;               // the devices
  static inline Relation relation = Relation::other;
  static inline int mountLists = 0;
  static inline int pathCalls = 0;
  static inline int trashCalls = 0;
  static inline int deviceChecks = 0;

  static void reset() {
    fresh.clear();
    paths.clear();
    items.clear();
    answering = true;
    relation = Relation::other;
    mountLists = pathCalls = trashCalls = deviceChecks = 0;
  }

  std::vector<Volume> volumes;
  // Kept per object, so a list is counted once however often it is consulted, while the object
  // from relisted() counts its own first use again.
  bool asked = false;

  explicit Script(std::vector<Volume> shown) : volumes(std::move(shown)) {}

  // The uuid is ignored and the whole list returned, which leaves the matching, and the detection
  // of duplicates, to the lookup.
  const std::vector<Volume>& volumesFor(const std::string&) {
    if (!asked) ++mountLists;  // one list per call, read when first asked
    asked = true;
    return volumes;
  }
  Script relisted() { return Script(fresh); }
  Answer inodePath(const Volume&, std::uint64_t, std::string& path) {
    ++pathCalls;
    // Front on an empty deque is undefined, so an unscripted call records a test failure and
    // answers failed.
    if (paths.empty()) {
      ADD_FAILURE() << "inodePath asked more often than scripted";
      return Answer::failed;
    }
    PathAnswer next = paths.front();
    paths.pop_front();
    // The path is overwritten whatever the answer is, so a missing answer scripted with "" hands
    // back an empty path.
    path = next.path;
    return next.answer;
  }
  // A path absent from the map counts as missing and leaves the item untouched. Cases that give
  // paths but no items therefore describe stale paths.
  Answer itemAt(const std::string& path, Item& item) {
    auto found = items.find(path);
    if (found == items.end()) return Answer::missing;
    item = found->second.item;
    return found->second.answer;
  }
  bool deviceAnswers(const Volume&) {
    ++deviceChecks;
    return answering;
  }
  Relation trash(const Volume&, const std::string&) {
    ++trashCalls;
    return relation;
  }
};

// Inode 12, born in second 1700000000, on the volume uuidA. An item is this folder only if the
// inode, the directory flag, the birth second and the device all agree.
const Folder folder{uuidA, 12, 1700000000};
constexpr std::uint64_t device = 0x0701;
const Item sameDirectory{12, true, 1700000000, device};
// Differs from sameDirectory in the inode alone, so nothing else can be the reason it is rejected.
const Item otherInode{13, true, 1700000000, device};

// Filled by position in findCases(), so the order of the fields matters. The field with a default
// stands last so that rows can leave it out.
struct Case {
  const char* behaviour;
  std::vector<Script::Volume> volumes;    // the call's mount list
  std::vector<Script::Volume> fresh;      // the mount list of the confirm step
  std::vector<Script::PathAnswer> paths;
  std::map<std::string, Script::ItemAnswer> items;
  const char* standing;
  // The last path the inode resolved to, kept even when the standing is gone or unknown. A found
  // /v/a followed by a missing inode still leaves /v/a here.
  std::string path;      // the location's path afterwards
  int pathCalls;
  // 1 where the standing rests on an absence, which needs a second look at the mounts; 0 where the
  // search was settled or given up before that.
  int freshLists;        // mount lists taken by the confirm step
  bool answering = true; // whether the volume's device answers
};

// Used as both the first and the fresh list, it describes a mount that did not change during the
// call.
const std::vector<Script::Volume> one{{uuidA, 7, true, device}};

// A stale path is retried, up to three inodePath calls. The same path twice in a row leads to the
// confirm step: /v/a, /v/b, /v/b is gone after three calls. With /v/a, /v/b, /v/c nothing repeats,
// so the answer is unknown and no fresh list is taken. Confirming demands exactly one volume with
// the UUID, the same fsid, no unexaminable mount and a device that answers. A matching inode with
// another birth second is gone at once, without confirming.
std::vector<Case> findCases() {
  return {
      {"a UUID on two volumes is ambiguous and unknown", {{uuidA, 7, true, device}, {uuidA, 8, true, device + 1}}, {},
       {}, {}, "unknown", "", 0, 0},
      {"a volume that could not be examined makes every UUID ambiguous", {{uuidA, 7, true, device}, {"", 0, false, 0}},
       {}, {}, {}, "unknown", "", 0, 0},
      {"a UUID on no mounted volume is unknown", {{uuidB, 7, true, device}}, {}, {}, {}, "unknown", "", 0, 0},
      {"a volume not searchable by inode is unknown", {{uuidA, 7, false, device}}, {}, {}, {}, "unknown", "", 0, 0},
      {"a missing inode while the same mount stays is gone", one, one, {{Answer::missing, ""}}, {}, "gone", "", 1, 1},
      {"a missing inode on a device that no longer answers is unknown", one, one, {{Answer::missing, ""}}, {},
       "unknown", "", 1, 1, false},
      {"a missing inode with the volume mounted anew is unknown", one, {{uuidA, 9, true, device}},
       {{Answer::missing, ""}}, {}, "unknown", "", 1, 1},
      {"a missing inode with the volume gone meanwhile is unknown", one, {}, {{Answer::missing, ""}}, {}, "unknown",
       "", 1, 1},
      {"a missing inode with the UUID now mounted twice is unknown", one,
       {{uuidA, 7, true, device}, {uuidA, 9, true, device + 1}}, {{Answer::missing, ""}}, {}, "unknown", "", 1, 1},
      {"a missing inode with some mount now unexaminable is unknown", one, {{uuidA, 7, true, device}, {"", 0, false, 0}},
       {{Answer::missing, ""}}, {}, "unknown", "", 1, 1},
      {"the confirm step does not ask whether the mount is searchable", one, {{uuidA, 7, false, device}},
       {{Answer::missing, ""}}, {}, "gone", "", 1, 1},
      {"another failure resolving the inode is unknown", one, one, {{Answer::failed, ""}}, {}, "unknown", "", 1, 0},
      {"an empty path is no answer", one, one, {{Answer::found, ""}}, {}, "unknown", "", 1, 0},
      {"another failure reading the item is unknown", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::failed, {}}}}, "unknown", "/v/a", 1, 0},
      {"a directory of that inode born in that second is present", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, sameDirectory}}}, "present", "/v/a", 1, 0},
      {"a stale path, then the renamed folder, is present at its new path", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}}, {{"/v/b", {Answer::found, sameDirectory}}}, "present",
       "/v/b", 2, 0},
      {"a path holding another inode twice in a row is gone", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {{"/v/a", {Answer::found, otherInode}}}, "gone", "/v/a", 2,
       1},
      {"the same stale path twice on a device that no longer answers is unknown", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {}, "unknown", "/v/a", 2, 1, false},
      {"a vanished path twice in a row is gone", one, one, {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {},
       "gone", "/v/a", 2, 1},
      {"the same stale path twice with the volume mounted anew is unknown", one, {{uuidA, 9, true, device}},
       {{Answer::found, "/v/a"}, {Answer::found, "/v/a"}}, {}, "unknown", "/v/a", 2, 1},
      {"the same stale path at the third attempt is gone", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}, {Answer::found, "/v/b"}}, {}, "gone", "/v/b", 3, 1},
      {"three different stale paths are unknown", one, one,
       {{Answer::found, "/v/a"}, {Answer::found, "/v/b"}, {Answer::found, "/v/c"}}, {}, "unknown", "/v/c", 3, 0},
      {"a stale path, then a missing inode, is confirmed", one, one, {{Answer::found, "/v/a"}, {Answer::missing, ""}},
       {}, "gone", "/v/a", 2, 1},
      {"that inode on another device (a mount over part of the volume, another subvolume) is unknown", one, one,
       {{Answer::found, "/v/a"}}, {{"/v/a", {Answer::found, {12, true, 1700000000, device + 1}}}}, "unknown", "/v/a",
       1, 0},
      {"a directory born in another second is gone", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, {12, true, 1700000001, device}}}}, "gone", "/v/a", 1, 0},
      {"an item of that inode that is not a directory is gone", one, one, {{Answer::found, "/v/a"}},
       {{"/v/a", {Answer::found, {12, false, 1700000000, device}}}}, "gone", "/v/a", 1, 0},
  };
}

TEST(FolderLookupFind, FollowsEveryStepOfTheSearch) {
  for (const Case& c : findCases()) {
    SCOPED_TRACE(c.behaviour);
    // Must come before the assignments below, since it clears the very fields they fill.
    Script::reset();
    Script::fresh = c.fresh;
    Script::paths.assign(c.paths.begin(), c.paths.end());
    Script::items = c.items;
    Script::answering = c.answering;

    Script system(c.volumes);
    const Location location = folder_lookup::find(system, folder);
    EXPECT_STREQ(location.standing, c.standing);
    EXPECT_EQ(location.path, c.path);
    // find() leaves this at -1 even for a present folder; the trash relation is asked for by
    // locations().
    EXPECT_EQ(location.inTrash, -1);
    EXPECT_EQ(Script::pathCalls, c.pathCalls);
    // The 1 is the list the call itself reads through volumesFor; the confirm step adds its own
    // through relisted().
    EXPECT_EQ(Script::mountLists, 1 + c.freshLists);
    // Catches a lookup that stops too early, as the failure inside inodePath catches one that asks
    // too often.
    EXPECT_TRUE(Script::paths.empty()) << "scripted answers left unused";
  }
}

TEST(FolderLookupFind, StandingsAreTheStaticTexts) {
  Script::reset();
  Script::fresh = one;
  Script::paths = {{Answer::missing, ""}};
  Script system(one);
  // EXPECT_EQ on C strings compares addresses, unlike the EXPECT_STREQ used elsewhere. The
  // standing must be the shared constant itself, not a copy with equal text.
  EXPECT_EQ(folder_lookup::find(system, folder).standing, folder_lookup::standing::gone);
}

// A system on which the first folder asked for is present at /v/a and the
// second gets `next` when its inode is resolved.
void scriptPresentThen(Script::PathAnswer next) {
  // The fresh list equals the first one, so a missing answer for the second folder is confirmed as
  // gone, while a failed one gives unknown.
  Script::reset();
  Script::fresh = one;
  Script::paths = {{Answer::found, "/v/a"}, std::move(next)};
  Script::items = {{"/v/a", {Answer::found, sameDirectory}}};
}

TEST(FolderLookupStandings, TakesOneMountListAndAnswersEveryElementInItsPlace) {
  scriptPresentThen({Answer::failed, ""});
  Script system(one);
  // The flags run parallel to the folders. Element 1 is marked invalid and never searched, and
  // element 3 stops at the volume step because uuidB is not mounted. Only elements 0 and 2 reach
  // inodePath, which gives the two path calls expected below.
  const auto answers = folder_lookup::standings(system, {folder, Folder{}, folder, Folder{uuidB, 1, 1}},
                                                {true, false, true, true});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_STREQ(answers[0], "present");
  EXPECT_STREQ(answers[1], "unknown");
  EXPECT_STREQ(answers[2], "unknown");
  EXPECT_STREQ(answers[3], "unknown");
  // One list serves all the elements: a fresh list is taken only to confirm an absence, and a
  // failed answer does not get that far.
  EXPECT_EQ(Script::mountLists, 1);
  EXPECT_EQ(Script::pathCalls, 2);
}

TEST(FolderLookupStandings, WithNothingValidToFindNoMountIsListed) {
  Script::reset();
  Script system(one);
  EXPECT_TRUE(folder_lookup::standings(system, {}, {}).empty());
  // Invalid elements still get an answer in their place, so the result is as long as the input
  // even though the system is never asked.
  const auto answers = folder_lookup::standings(system, {Folder{}, Folder{}}, {false, false});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_STREQ(answers[0], "unknown");
  EXPECT_STREQ(answers[1], "unknown");
  EXPECT_EQ(Script::mountLists, 0);
}

TEST(FolderLookupLocations, AsksTheTrashRelationOfPresentFoldersOnly) {
  // Only contains counts as being in the trash. A folder that is the trash itself gives 0, and a
  // failed question gives -1, the same value as for a folder that was never asked about.
  const std::pair<Relation, int> relations[] = {
      {Relation::contains, 1}, {Relation::same, 0}, {Relation::other, 0}, {Relation::failed, -1}};
  for (const auto& [relation, inTrash] : relations) {
    SCOPED_TRACE(inTrash);
    scriptPresentThen({Answer::missing, ""});
    Script::relation = relation;

    Script system(one);
    // The three elements come out present, gone and invalid, so one call shows that only the first
    // leads to a trash question.
    const auto answers = folder_lookup::locations(system, {folder, folder, Folder{}}, {true, true, false});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_STREQ(answers[0].standing, "present");
    EXPECT_EQ(answers[0].path, "/v/a");
    EXPECT_EQ(answers[0].inTrash, inTrash);
    EXPECT_STREQ(answers[1].standing, "gone");
    EXPECT_EQ(answers[1].inTrash, -1);
    EXPECT_STREQ(answers[2].standing, "unknown");
    EXPECT_TRUE(answers[2].path.empty());
    EXPECT_EQ(answers[2].inTrash, -1);
    EXPECT_EQ(Script::trashCalls, 1);
    // The single check belongs to the second folder, whose absence had to be confirmed; a present
    // folder needs none.
    EXPECT_EQ(Script::deviceChecks, 1);
  }
}

TEST(FolderLookupDecimal, ReadsPlainDecimalTextUpToTwoToTheSixtyFourMinusOne) {
  // Leading zeros are accepted as long as the text has no more than 20 characters, the length of
  // the largest value. A zero followed by nineteen nines fits both limits, though its value is
  // beyond a signed 64-bit integer.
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
    // Starts at 1, a value none of the accepted texts has, so an output left unwritten shows up
    // even for "0".
    std::uint64_t out = 1;
    EXPECT_TRUE(folder_lookup::decimalText(text, out));
    EXPECT_EQ(out, value);
  }
}

TEST(FolderLookupDecimal, RefusesEverythingElse) {
  // The first two large numbers overflow at different steps. For ...616 the product
  // 18446744073709551610 still fits and adding 6 passes the limit; for ...620 the multiplication
  // by ten already does. Unchecked, they would wrap to 0 and 4.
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
