// The addon's URL reader against liburiparser, a long-standing reader of the
// same grammar: both accept exactly the same texts, and read the same
// scheme, host and path from each. The oracle is linked into this target
// alone; the addon does not depend on it.
#include <uriparser/Uri.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url_parser.h"

namespace {

std::string textOf(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, range.afterLast);
}

std::optional<url_parser::Url> oracle(std::string_view text) {
  UriUriA uri;
  const char* error = nullptr;
  const char* const first = text.empty() ? "" : text.data();
  if (uriParseSingleUriExA(&uri, first, first + text.size(), &error) != URI_SUCCESS) return std::nullopt;
  url_parser::Url url;
  url.scheme = textOf(uri.scheme);
  url.host = textOf(uri.hostText);
  if (uri.pathHead != nullptr) {
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
      if (segment != uri.pathHead || uri.absolutePath || uri.hostText.first != nullptr) url.path += '/';
      url.path += textOf(segment->text);
    }
  } else if (uri.absolutePath) {
    url.path.push_back('/');
  }
  uriFreeUriMembersA(&uri);
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto ours = url_parser::parse(text);
  const auto theirs = oracle(text);
  if (ours.has_value() != theirs.has_value()) std::abort();
  if (ours && (ours->scheme != theirs->scheme || ours->host != theirs->host || ours->path != theirs->path)) std::abort();
  return 0;
}
