// An overlay's layers from its options as libmount gives them: bare commas
// end options, bare colons end layers, a backslash keeps the next character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/mount_table.h"

namespace {

struct LayerCase {
  const char* behaviour;
  const char* options;
  // What overlayLayers must return. It is false when no lower layer was found, even where an upper
  // one was read, so the layers are checked on those rows as well.
  bool read;
  std::string upper;
  std::vector<std::string> lower;
};

TEST(MountTableOverlayLayers, ReadsTheLayersAnOverlayNames) {
  // The backslashes are doubled for C++: the escaped row really reads /l\,o\:w e\\r:/x, which
  // gives the layer "/l,o:w e\r" and, after the one bare colon, /x.
  const LayerCase cases[] = {
      {"upper and one lower", "rw,lowerdir=/l,upperdir=/u,workdir=/w,uuid=on", true, "/u", {"/l"}},
      {"lower layers topmost first", "lowerdir=/a:/b:/c", true, "", {"/a", "/b", "/c"}},
      {"layers after a double colon hold data only", "lowerdir=/a:/b::/data,upperdir=/u", true, "/u", {"/a", "/b"}},
      {"layers added one by one", "lowerdir+=/a,lowerdir+=/b", true, "", {"/a", "/b"}},
      {"escaped comma, colon and backslash stay in the name", "lowerdir=/l\\,o\\:w e\\\\r:/x,upperdir=/u\\,v", true,
       "/u,v", {"/l,o:w e\\r", "/x"}},
      {"an option merely starting like one is not it", "xlowerdir=/a,upperdirs=/b", false, "", {}},
      {"no lower layer", "upperdir=/u,workdir=/w", false, "/u", {}},
      {"an empty lower layer list", "lowerdir=,upperdir=/u", false, "/u", {}},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // Fresh for each row, so that no layer of an earlier row is left in the list.
    mount_table::Layers layers;
    EXPECT_EQ(mount_table::overlayLayers(c.options, layers), c.read);
    EXPECT_EQ(layers.upper, c.upper);
    EXPECT_EQ(layers.lower, c.lower);
  }
}

TEST(MountTableParse, ReadsEveryLine) {
  const std::string text =
      "36 25 0:32 / /tmp/a\\040b rw,relatime shared:1 - ext4 /dev/loop3 rw,errors=remount-ro\n"
      "\n"
      "37 36 7:2 /sub /mnt/part rw - xfs /dev/loop4 rw,inode64";  // the last line without its newline
  std::vector<mount_table::Entry> entries;
  EXPECT_TRUE(mount_table::parse(text, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 36u);
  EXPECT_EQ(entries[0].target, "/tmp/a b");
  EXPECT_EQ(entries[0].type, "ext4");
  EXPECT_EQ(entries[0].source, "/dev/loop3");
  EXPECT_EQ(entries[0].device, makedev(0, 32));
  EXPECT_EQ(entries[1].root, "/sub");
  EXPECT_EQ(entries[1].options, "rw,inode64");
}

// A mount left out could be a second one of a volume that would then look
// unique: a table with a line that cannot be read is not read at all.
TEST(MountTableParse, ATableWithALineItCannotReadIsNotRead) {
  const std::string text =
      "36 25 0:32 / /tmp/a rw - ext4 /dev/loop3 rw\n"
      "this line is not a mount\n"
      "37 36 7:2 /sub /mnt/part rw - xfs /dev/loop4 rw,inode64\n";
  std::vector<mount_table::Entry> entries{mount_table::Entry{}};
  EXPECT_FALSE(mount_table::parse(text, entries));
  EXPECT_TRUE(entries.empty());
}

TEST(MountTableParse, AnEmptyTableHoldsNoMount) {
  std::vector<mount_table::Entry> entries;
  EXPECT_TRUE(mount_table::parse("", entries));
  EXPECT_TRUE(entries.empty());
}

TEST(MountTableRead, ReadsThisProcesssTableWhole) {
  std::vector<mount_table::Entry> entries;
  ASSERT_TRUE(mount_table::read(entries));
  // Every process sees at least its root.
  EXPECT_FALSE(entries.empty());
}

}  // namespace
