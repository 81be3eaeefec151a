// The cloud store: items named by their resolved path, and asked from many
// threads while another marks them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "desktop/cloud.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture object, hence an empty store and a fresh temporary folder, so
// marks and files do not carry over between tests.
class CloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "stageglass-cloud-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // the folder's name is known only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string file(const std::string& name) {
    const fs::path at = folder / name;
    // The stream is a temporary that closes at the end of the statement, so the file exists on
    // disk before its path is returned.
    std::ofstream(at) << name;
    return at.string();
  }

  fs::path folder;
  desktop::CloudStore store;
};

TEST_F(CloudStoreTest, NamesItemsByTheirResolvedPath) {
  const std::string target = file("target");
  // The link's text is relative and resolves from the folder that holds the link, so it leads to
  // the target file there.
  fs::create_symlink("target", folder / "link");
  fs::create_directory(folder / "sub");
  fs::create_directory_symlink(folder, folder / "sub" / "up");

  // The mark is set through the link but lands on the target. The last alias below resolves two
  // links: up leads back to the folder, then link to the target.
  ASSERT_EQ(store.setDataless((folder / "link").string(), true), 0);
  for (const fs::path& alias : {fs::path(target), folder / "link", folder / "sub" / ".." / "target",
                                folder / "sub" / "up" / "link"}) {
    EXPECT_TRUE(store.isDataless(alias.string())) << alias;
  }
  EXPECT_FALSE(store.isDataless((folder / "sub").string()));

  // After the rename no file exists at the marked path, and the link points at nothing.
  fs::rename(target, folder / "moved");
  EXPECT_FALSE(store.isDataless((folder / "moved").string())) << "the mark stays with the path";
  EXPECT_FALSE(store.isDataless((folder / "link").string())) << "a dangling link is no item";
}

TEST_F(CloudStoreTest, RefusesToMarkWhatDoesNotExistAndChangesNothing) {
  EXPECT_EQ(store.setDataless((folder / "missing").string(), true), ENOENT);
  // A regular file used as a directory gives ENOTDIR, which must stay distinct from the ENOENT of
  // a missing name.
  EXPECT_EQ(store.setDataless(file("plain") + "/below", true), ENOTDIR);
  // Creating the file only now shows that the refused call left no mark waiting for that path.
  file("missing");
  EXPECT_FALSE(store.isDataless((folder / "missing").string()));
}

TEST_F(CloudStoreTest, CountsDownloadRequestsOnlyForDatalessItemsUntilUnmarked) {
  const std::string item = file("item");
  EXPECT_FALSE(store.startDownloading(item));
  ASSERT_EQ(store.setDataless(item, true), 0);
  EXPECT_TRUE(store.startDownloading(item));
  EXPECT_TRUE(store.startDownloading(item));
  ASSERT_EQ(store.setDataless(item, true), 0);
  EXPECT_EQ(store.downloadRequests(item), 2u) << "marking again keeps the count";
  ASSERT_EQ(store.setDataless(item, false), 0);
  EXPECT_FALSE(store.startDownloading(item));
  EXPECT_EQ(store.downloadRequests(item), 0u);
}

TEST_F(CloudStoreTest, AnswersEveryThreadWhileAnotherMarks) {
  std::vector<std::string> items;
  for (int i = 0; i < 32; ++i) items.push_back(file("item" + std::to_string(i)));

  std::atomic<bool> marking{true};
  // Each thread adds to its own row, so the counters need no lock; the rows are read only after
  // the joins.
  std::vector<std::vector<unsigned>> accepted(4, std::vector<unsigned>(items.size()));
  std::vector<std::thread> askers;
  for (auto& counts : accepted) {
    askers.emplace_back([&] {
      // One more round after the marking ended, so the last one sees every item marked.
      for (bool last = false; !last;) {
        // The flag is read before the round, not after it. If it is already false, every item was
        // marked before this round began; read afterwards, it could end the loop on a round that
        // had missed the last marks.
        last = !marking.load();
        for (size_t i = 0; i < items.size(); ++i) counts[i] += store.startDownloading(items[i]) ? 1 : 0;
      }
    });
  }
  for (const std::string& item : items) ASSERT_EQ(store.setDataless(item, true), 0);
  // Cleared only after the last item is marked, because the askers take it as the sign that
  // marking is complete.
  marking = false;
  for (auto& asker : askers) asker.join();

  for (size_t i = 0; i < items.size(); ++i) {
    unsigned total = 0;
    for (const auto& counts : accepted) total += counts[i];
    // Threads ask for the same items at the same time, so an increment lost inside the store would
    // leave its count below the total.
    EXPECT_EQ(store.downloadRequests(items[i]), total) << "every accepted request is counted once: " << items[i];
    EXPECT_GT(total, 0u) << "the askers' last round saw every item marked";
  }
}

}  // namespace
