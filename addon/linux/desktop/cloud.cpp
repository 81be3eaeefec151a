/*
 * Keeps the dataless marks in a map keyed by canonical path: an entry's presence is the mark, and
 * its value counts the download requests. Calls first turn their path into a key through resolved,
 * then hold the mutex just for the map access. Since realpath needs an existing item, a path that
 * leads nowhere is answered before the map is consulted.
 */
#include "desktop/cloud.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

namespace desktop {

namespace {

// The item's name in the store; none when `path` leads to no item, with the
// reason in `error` when asked for.
std::optional<std::string> resolved(const std::string& path, int* error = nullptr) {
  // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&std::free)> full(realpath(path.c_str(), nullptr), &std::free);
  if (!full) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return std::string(full.get());
}

}  // namespace

int CloudStore::setDataless(const std::string& path, bool dataless) {
  int error = 0;
  const auto key = resolved(path, &error);
  if (!key) return error;
  std::lock_guard lock(mutex_);
  if (dataless) {
    // try_emplace leaves an existing entry as it is, where assigning a new Item would reset its
    // count.
    dataless_.try_emplace(*key);
  } else {
    // The count goes with the entry: after two requests, unmarking and marking again reads 0.
    dataless_.erase(*key);
  }
  return 0;
}

int CloudStore::datalessAt(const std::string& path, bool& dataless) const {
  int error = 0;
  const auto key = resolved(path, &error);
  if (!key) return error;
  std::lock_guard lock(mutex_);
  dataless = dataless_.contains(*key);
  return 0;
}

bool CloudStore::isDataless(const std::string& path) const {
  bool dataless = false;
  return datalessAt(path, dataless) == 0 && dataless;
}

bool CloudStore::startDownloading(const std::string& path) {
  const auto key = resolved(path);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  auto item = dataless_.find(*key);
  if (item == dataless_.end()) return false;
  ++item->second.downloadRequests;
  return true;
}

unsigned CloudStore::downloadRequests(const std::string& path) const {
  const auto key = resolved(path);
  if (!key) return 0;
  std::lock_guard lock(mutex_);
  auto item = dataless_.find(*key);
  return item == dataless_.end() ? 0 : item->second.downloadRequests;
}

CloudStore& cloudStore() {
  static CloudStore* const instance = new CloudStore;
  return *instance;
}

}  // namespace desktop
