// What forced preferences need of the platform: for an application identifier
// and a key, whether the key is forced, and its value as a boolean, a number,
// a string or something else. Identifiers and keys are UTF-16 code units,
// exactly as JavaScript held them, an embedded NUL included.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace preferences_platform {

struct Value {
  enum class Kind { boolean, number, string, other };
  Kind kind = Kind::other;
  bool boolean = false;
  double number = 0;
  std::string utf8;  // for a string
};

// One application's preferences, as current as synchronizing made them.
class AppPreferences {
 public:
  virtual ~AppPreferences() = default;
  virtual bool valueIsForced(const std::u16string& key) const = 0;
  // The key's value, or none.
  virtual std::optional<Value> copyValue(const std::u16string& key) const = 0;
};

// Brings the application's preferences up to date and gives access to them;
// none when they could not be read, so that what is forced cannot be told
// (which is never the same as nothing forced).
std::unique_ptr<AppPreferences> synchronize(const std::u16string& applicationId);

}  // namespace preferences_platform
