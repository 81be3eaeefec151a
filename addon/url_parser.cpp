// URLs read by the grammar of RFC 3986 (URI-reference): the whole text must
// be a URI or a relative reference, character by character, before any part
// of it counts. The player only compares the scheme, the host and the path
// with what it allows, so the parts are kept as written, never decoded or
// normalised: a text that needs either to pass is refused.
#include "url_parser.h"

#include <cstddef>

namespace url_parser {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is one `allowed` lets through or a "%" with two hex
// digits after it.
template <typename Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// pchar and "/": a path, whose segments may be empty.
bool isPath(std::string_view text) {
  return consistsOf(text, [](char c) { return isPathChar(c) || c == '/'; });
}

// A query or a fragment.
bool isQuery(std::string_view text) {
  return consistsOf(text, [](char c) { return isPathChar(c) || c == '/' || c == '?'; });
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// 0 to 255, without leading zeros.
bool isDecOctet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  if (text.size() > 1 && text[0] == '0') return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= 255;
}

bool isIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    if ((part < 3) != (dot != std::string_view::npos)) return false;
    if (!isDecOctet(text.substr(0, dot))) return false;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

bool isH16(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (!isHex(c)) return false;
  }
  return true;
}

// The groups of one side of "::" (or of the whole address): h16 separated
// by ":", the last possibly a dotted IPv4 address, which counts as two.
// Minus one when the side is malformed.
int groupsOf(std::string_view side, bool ipv4MayEnd) {
  if (side.empty()) return 0;
  int groups = 0;
  while (true) {
    const size_t colon = side.find(':');
    const std::string_view group = side.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (isH16(group)) return groups + 1;
      if (ipv4MayEnd && isIpv4(group)) return groups + 2;
      return -1;
    }
    if (!isH16(group)) return -1;
    ++groups;
    side = side.substr(colon + 1);
  }
}

bool isIpv6(std::string_view text) {
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) return groupsOf(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const int left = groupsOf(text.substr(0, gap), false);
  const int right = groupsOf(text.substr(gap + 2), true);
  return left >= 0 && right >= 0 && left + right <= 7;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIpvFuture(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
  for (char c : text.substr(1, dot - 1)) {
    if (!isHex(c)) return false;
  }
  for (char c : text.substr(dot + 1)) {
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
  }
  return true;
}

// [ userinfo "@" ] host [ ":" port ]; the host into `host`, an IP literal
// without its brackets.
bool readAuthority(std::string_view authority, std::string& host) {
  const size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!consistsOf(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) return false;
    authority = authority.substr(at + 1);
  }
  std::string_view rest;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    if (!isIpv6(literal) && !isIpvFuture(literal)) return false;
    host.assign(literal);
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (!consistsOf(name, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return false;
    host.assign(name);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  for (char c : rest.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    if (!isQuery(text.substr(hash + 1))) return std::nullopt;
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != std::string_view::npos) {
    if (!isQuery(text.substr(question + 1))) return std::nullopt;
    text = text.substr(0, question);
  }

  Url url;
  // A colon before the first slash ends the scheme; a relative reference may
  // hold none there (path-noscheme), so what stands before it must be one.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon < text.find('/')) {
    if (!isScheme(text.substr(0, colon))) return std::nullopt;
    url.scheme.assign(text.substr(0, colon));
    text = text.substr(colon + 1);
  }

  if (text.starts_with("//")) {
    const size_t slash = text.find('/', 2);
    if (!readAuthority(text.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2), url.host)) {
      return std::nullopt;
    }
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  if (!isPath(text)) return std::nullopt;
  url.path.assign(text);
  return url;
}

}  // namespace url_parser
