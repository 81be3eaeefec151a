// The piece of the forced-preferences backend that stands on its own: one
// application's forced values, merged file by file from their JSON text.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "preferences_platform.h"

namespace preferences_platform {

// UTF-8 as UTF-16; none for a broken sequence. Member names come from the
// JSON parser, which has already refused text that is not UTF-8.
std::optional<std::u16string> utf16Of(const std::string& text);

class ManagedValues final : public AppPreferences {
 public:
  // Every value here is the administrator's: nothing else is read.
  bool valueIsForced(const std::u16string& key) const override { return values_.count(key) != 0; }
  std::optional<Value> copyValue(const std::u16string& key) const override {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  // A file's members over what earlier files gave. False for a file that
  // is not a JSON object: what it forces cannot be told.
  bool merge(const std::string& text);

 private:
  std::map<std::u16string, Value> values_;
};

}  // namespace preferences_platform
