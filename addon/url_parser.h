// The parts of a URL the player's rules look at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url_parser {

struct Url {
  std::string scheme;  // as written; no case folding
  std::string host;    // without brackets for an IP literal
  std::string path;    // "/" for an absolute empty path; "" when there is none
};

// The URL `text` spells (RFC 3986, absolute or relative), or none when it
// does not parse as one. Query and fragment are read past, not kept.
std::optional<Url> parse(std::string_view text);

}  // namespace url_parser
