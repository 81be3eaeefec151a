// JSON text written by hand for the flat records the addon hands to
// JavaScript as text: strings, and objects of string members.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace json_writer {

// One string member of an object. The views belong to the caller and last
// only for the call they are passed to.
struct Member {
  std::string_view name;
  std::string_view value;
};

// Appends `text` as a JSON string, quotes included. Quotes, backslashes and
// control characters are escaped; every other character is written as it
// is. A byte sequence that is not UTF-8 becomes U+FFFD (one for each
// longest run that could have begun a character, as a JavaScript engine
// replaces it when it decodes UTF-8), so nothing is refused over one bad
// byte and the text is always valid UTF-8. Returns whether what was
// appended is ASCII only.
bool appendString(std::string& out, std::string_view text);

// Appends the compact JSON text of one object whose members come in the
// given order. Returns whether what was appended is ASCII only.
bool appendObject(std::string& out, std::span<const Member> members);

}  // namespace json_writer
