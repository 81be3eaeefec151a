// Event records and the JSON text a player's callback receives for one.
#pragma once

#include <span>
#include <string>
#include <string_view>

// One string member of an event record. The views belong to the caller and
// last only for the call they are passed to.
struct EventMember {
  std::string_view name;
  std::string_view value;
};

// A flat record of string members, "event" first.
using EventRecord = std::span<const EventMember>;

namespace event_json {

// Appends the record's compact JSON text to `out`: one object whose members
// come in the record's order. Quotes, backslashes and control characters are
// escaped; every other character is written as it is. A byte sequence that
// is not UTF-8 becomes U+FFFD (one for each longest run that could have
// begun a character), so an event is never lost over one bad byte and the
// text is always valid UTF-8. Returns whether what was appended is ASCII
// only.
bool append(std::string& out, EventRecord record);

}  // namespace event_json
