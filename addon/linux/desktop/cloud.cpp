#include "desktop/cloud.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace desktop {

namespace {

// The resolved path, or empty with `error` set.
std::string resolved(const std::string& path, int& error) {
  error = 0;
  std::unique_ptr<char, decltype(&std::free)> full(realpath(path.c_str(), nullptr), &std::free);
  if (!full) {
    error = errno;
    return {};
  }
  return full.get();
}

}  // namespace

int CloudStore::setDataless(const std::string& path, bool dataless) {
  int error = 0;
  const std::string key = resolved(path, error);
  if (error != 0) return error;
  std::lock_guard lock(mutex_);
  if (dataless) {
    dataless_.try_emplace(key);
  } else {
    dataless_.erase(key);
  }
  return 0;
}

bool CloudStore::isDataless(const std::string& path) const {
  int error = 0;
  const std::string key = resolved(path, error);
  if (error != 0) return false;
  std::lock_guard lock(mutex_);
  return dataless_.contains(key);
}

bool CloudStore::startDownloading(const std::string& path) {
  int error = 0;
  const std::string key = resolved(path, error);
  if (error != 0) return false;
  std::lock_guard lock(mutex_);
  auto item = dataless_.find(key);
  if (item == dataless_.end()) return false;
  ++item->second.downloadRequests;
  return true;
}

unsigned CloudStore::downloadRequests(const std::string& path) const {
  int error = 0;
  const std::string key = resolved(path, error);
  if (error != 0) return 0;
  std::lock_guard lock(mutex_);
  auto item = dataless_.find(key);
  return item == dataless_.end() ? 0 : item->second.downloadRequests;
}

CloudStore& cloudStore() {
  static CloudStore* const instance = new CloudStore;
  return *instance;
}

}  // namespace desktop
