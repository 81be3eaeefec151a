// A managed-preferences file of any content: it either is a JSON object,
// whose boolean, number and string members are forced, or it is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "preferences_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  preferences_platform::ManagedValues values;
  const bool merged = values.merge(text);

  using preferences_platform::Value;
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (merged != document.is_object()) std::abort();
  if (!document.is_object()) return 0;
  for (const auto& [name, member] : document.items()) {
    auto key = preferences_platform::utf16Of(name);
    if (!key) continue;
    const auto value = values.copyValue(*key);
    if (!values.valueIsForced(*key) || !value) std::abort();
    // Only booleans, numbers and strings convert; anything else is left out.
    const Value::Kind expected = member.is_boolean()  ? Value::Kind::boolean
                                 : member.is_number() ? Value::Kind::number
                                 : member.is_string() ? Value::Kind::string
                                                      : Value::Kind::other;
    if (value->kind != expected) std::abort();
  }
  return 0;
}
