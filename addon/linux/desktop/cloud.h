// The cloud store as the desktop model holds it: which items are dataless
// placeholders, whose contents still live in the cloud, and the download
// requests made for them.
//
// Items are named by their resolved path (realpath: absolute, no "." or "..",
// no symbolic link anywhere). Marking and asking both resolve first, so a
// symbolic link, a relative path or a path through a linked folder answers
// for the item it leads to. A mark belongs to that path, not to the file:
// renaming the item or reaching it through a hard link elsewhere is not
// dataless. Inode numbers would follow the file, but they are reused as soon
// as a file is deleted, and a mark would then jump to an unrelated new file.
//
// Unlike the rest of the model, the store is used from several threads at
// once: the file calls ask it on worker threads while the test kit marks
// paths on the main thread. A mutex inside the store guards it; paths are
// resolved before the lock is taken, so no file-system call runs under it.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace desktop {

class CloudStore {
 public:
  // Marks the item at `path` dataless, or makes it an ordinary local item.
  // Returns 0, or the errno of resolving a path that does not lead to an
  // item (nothing changes then). Marking again keeps the requests counted.
  int setDataless(const std::string& path, bool dataless);

  // Whether the item at `path` is dataless: 0 with the answer in
  // `dataless`, or the errno of resolving the path. A path that cannot be
  // resolved names no item the store can answer for, which is not the same
  // as an item that is not dataless.
  int datalessAt(const std::string& path, bool& dataless) const;

  // The same, false for a path that does not resolve.
  bool isDataless(const std::string& path) const;

  // Asks the store to start downloading the item at `path`. True when it is
  // a dataless item, and the request is counted; false for anything else.
  // The download never finishes by itself: the item stays dataless until it
  // is unmarked, which stands for the download having arrived.
  bool startDownloading(const std::string& path);

  // How many download requests the dataless item at `path` has accepted
  // since it was marked; 0 for anything else.
  unsigned downloadRequests(const std::string& path) const;

 private:
  struct Item {
    unsigned downloadRequests = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Item> dataless_;
};

// The one cloud store of the process. Never destroyed, so that a worker
// thread still running at exit never finds it gone.
CloudStore& cloudStore();

}  // namespace desktop
