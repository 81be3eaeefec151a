// Names the helper and its web-process extension agree on.
#pragma once

#include "../addon/player_names.h"

namespace engine_shared {

// The world the player's input script runs in, and the handler it posts
// to: the extension labels that handler's messages in that world.
using player_names::inputWorld;
using player_names::messageHandler;

// The label the extension puts on a string body: the string travels with
// its frame's mark as its first character, since a string is what a page's
// `postMessage` carries fastest (an object is serialized member by member,
// which nearly doubles the time a key's command spends in `postMessage`).
// Any other body travels as { mainFrame, body }.
constexpr char mainFrameMark = '\x01';
constexpr char subFrameMark = '\x02';

// The user message that switches media suspension in a page; its parameter
// is a boolean.
constexpr const char* suspendMessage = "stageglass.suspend";

// The folder beside the helper that holds only the web-process extension:
// WebKit loads every library it finds there.
constexpr const char* extensionFolder = "stageglass-web-extension";

}  // namespace engine_shared
