// Decimal text of folder identities: accepted exactly when it is 1 to 20
// ASCII digits whose value fits in 64 bits, and then read to that value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "folder_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t got = 0;
  const bool accepted = folder_lookup::decimalText(text, got);

  bool digits = !text.empty() && text.size() <= 20;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  const bool fits = digits && value <= UINT64_MAX;
  if (accepted != fits) std::abort();
  if (accepted && got != static_cast<std::uint64_t>(value)) std::abort();
  return 0;
}
