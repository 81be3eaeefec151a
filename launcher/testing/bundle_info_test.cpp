// The main bundle's information dictionary that a host library holds for the
// launcher: string keys to a boolean or a string, one per process.
#include "host_framework.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The assertion stops the test on a null dictionary, so the comparison below it cannot pass by
// matching two nulls.
TEST(BundleInfo, IsOneDictionaryForTheProcess) {
  ASSERT_NE(bundleInfoOfMainBundle(), nullptr);
  EXPECT_EQ(bundleInfoOfMainBundle(), bundleInfoOfMainBundle());
}

// A boolean read has three answers: 1 for true, 0 for false and -1 for a key that is not there.
// All these tests share the process's one dictionary, so each keeps to its own keys.
TEST(BundleInfo, HoldsBooleansAndStringsByKey) {
  BundleInfo* info = bundleInfoOfMainBundle();
  EXPECT_TRUE(bundleInfoSetBoolean(info, "test.flag", true));
  EXPECT_TRUE(bundleInfoSetString(info, "test.name", "Caf\xC3\xA9"));
  EXPECT_EQ(bundleInfoBoolean(info, "test.flag"), 1);
  EXPECT_EQ(std::string(bundleInfoString(info, "test.name")), "Caf\xC3\xA9");
  bundleInfoSetBoolean(info, "test.flag", false);
  EXPECT_EQ(bundleInfoBoolean(info, "test.flag"), 0);
  EXPECT_EQ(bundleInfoBoolean(info, "test.absent"), -1);
  EXPECT_EQ(bundleInfoString(info, "test.absent"), nullptr);
}

// A key holds one value of one kind. Reading it as the other kind gives the same answer as an
// absent key, -1 or null, with no conversion of "text" to a boolean.
TEST(BundleInfo, ASetReplacesTheValueWhateverItsKind) {
  BundleInfo* info = bundleInfoOfMainBundle();
  bundleInfoSetString(info, "test.kind", "text");
  EXPECT_EQ(bundleInfoBoolean(info, "test.kind"), -1);
  bundleInfoSetBoolean(info, "test.kind", true);
  EXPECT_EQ(bundleInfoString(info, "test.kind"), nullptr);
  EXPECT_EQ(bundleInfoBoolean(info, "test.kind"), 1);
}

TEST(BundleInfo, CopiesStringsAndRemovesAKeySetToNull) {
  BundleInfo* info = bundleInfoOfMainBundle();
  char value[] = "first";
  bundleInfoSetString(info, "test.copied", value);
  value[0] = 'F';
  // The caller's buffer now reads "First", so the old spelling shows that the dictionary kept its
  // own copy.
  EXPECT_EQ(std::string(bundleInfoString(info, "test.copied")), "first");
  bundleInfoSetString(info, "test.copied", nullptr);
  EXPECT_EQ(bundleInfoString(info, "test.copied"), nullptr);
  // Removing a key that was never set must leave it absent too.
  bundleInfoSetString(info, "test.never", nullptr);
  EXPECT_EQ(bundleInfoString(info, "test.never"), nullptr);
}

TEST(BundleInfo, IgnoresANullDictionaryOrKey) {
  BundleInfo* info = bundleInfoOfMainBundle();
  bundleInfoSetBoolean(nullptr, "test.null", true);
  bundleInfoSetBoolean(info, nullptr, true);
  bundleInfoSetString(info, nullptr, "x");
  EXPECT_EQ(bundleInfoBoolean(nullptr, "test.null"), -1);
  // The set on a null dictionary must not have landed in the main one.
  EXPECT_EQ(bundleInfoBoolean(info, "test.null"), -1);
  EXPECT_EQ(bundleInfoBoolean(info, nullptr), -1);
  EXPECT_EQ(bundleInfoString(nullptr, "test.null"), nullptr);
  EXPECT_EQ(bundleInfoString(info, nullptr), nullptr);
}

}  // namespace
