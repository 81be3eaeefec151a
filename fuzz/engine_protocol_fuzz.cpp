// The engine channel's reader on any bytes: it never reads past a frame,
// every message it accepts is of the kind its first byte names, and what it
// accepts writes back to the very same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../engine/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine_protocol;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The stream cut at an arbitrary point reads the same frames as a whole.
  FrameReader whole, halves;
  whole.feed(bytes);
  halves.feed(bytes.substr(0, size / 2));
  std::vector<std::string> fromWhole, fromHalves;
  while (auto body = whole.next()) fromWhole.emplace_back(*body);
  while (auto body = halves.next()) fromHalves.emplace_back(*body);
  halves.feed(bytes.substr(size / 2));
  while (auto body = halves.next()) fromHalves.emplace_back(*body);
  if (fromWhole != fromHalves || whole.broken() != halves.broken()) std::abort();

  size_t framed = 0;
  for (const auto& body : fromWhole) {
    framed += 4 + body.size();
    if (body.empty() || body.size() > maxFrame) std::abort();
    auto message = decode(body);
    if (!message) continue;
    if (static_cast<unsigned char>(kindOf(*message)) != static_cast<unsigned char>(body[0])) std::abort();
    const std::string again = encode(*message);
    if (again.size() != body.size() + 4 || again.compare(4, std::string::npos, body) != 0) std::abort();
  }
  if (framed > size) std::abort();

  // The bytes as one frame's body.
  if (auto message = decode(bytes)) {
    if (encode(*message).substr(4) != bytes) std::abort();
  }
  return 0;
}
