// The main bundle's information dictionary, held by the host library in
// memory. Linked into every host library, so that whichever host a launcher
// enters owns exactly one dictionary for the process.
#include "host_framework.h"

#include <map>
#include <new>
#include <string>
#include <variant>

struct BundleInfo {
  std::map<std::string, std::variant<bool, std::string>, std::less<>> values;
};

namespace {

// Never destroyed: the host may still read it from exit handlers. Made in
// place, so that asking for the dictionary needs no memory.
BundleInfo* mainBundleInfo() {
  alignas(BundleInfo) static unsigned char storage[sizeof(BundleInfo)];
  static BundleInfo* const info = new (storage) BundleInfo;
  return info;
}

const std::variant<bool, std::string>* valueOf(const BundleInfo* info, const char* key) {
  if (!info || !key) return nullptr;
  auto found = info->values.find(std::string_view(key));
  return found == info->values.end() ? nullptr : &found->second;
}

}  // namespace

extern "C" {

BundleInfo* bundleInfoOfMainBundle(void) { return mainBundleInfo(); }

// The key and value are built before the dictionary is touched, and a map
// insertion that throws leaves the map as it was, so a failed set changes
// nothing.
bool bundleInfoSetBoolean(BundleInfo* info, const char* key, bool value) {
  if (!info || !key) return true;
  try {
    info->values.insert_or_assign(std::string(key), value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool bundleInfoSetString(BundleInfo* info, const char* key, const char* value) {
  if (!info || !key) return true;
  if (!value) {
    auto found = info->values.find(std::string_view(key));
    if (found != info->values.end()) info->values.erase(found);
    return true;
  }
  try {
    info->values.insert_or_assign(std::string(key), std::string(value));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int bundleInfoBoolean(const BundleInfo* info, const char* key) {
  const auto* value = valueOf(info, key);
  if (!value || !std::holds_alternative<bool>(*value)) return -1;
  return std::get<bool>(*value) ? 1 : 0;
}

const char* bundleInfoString(const BundleInfo* info, const char* key) {
  const auto* value = valueOf(info, key);
  if (!value || !std::holds_alternative<std::string>(*value)) return nullptr;
  return std::get<std::string>(*value).c_str();
}

}  // extern "C"
