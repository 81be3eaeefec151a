// URLs parsed with liburiparser.
#include "url_parser.h"

#include <uriparser/Uri.h>

namespace url_parser {
namespace {

// A component the URL lacks has null ends and comes back as an empty string, like one that is
// present but empty.
std::string textOf(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, range.afterLast);
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  UriUriA uri;
  const char* error = nullptr;
  // An empty view may have no data; the parser wants a real range.
  const char* const first = text.empty() ? "" : text.data();
  if (uriParseSingleUriExA(&uri, first, first + text.size(), &error) != URI_SUCCESS) return std::nullopt;
  Url url;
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
  // Frees the segment list, so it must follow the loop; `url` already holds its own copies.
  uriFreeUriMembersA(&uri);
  return url;
}

}  // namespace url_parser
