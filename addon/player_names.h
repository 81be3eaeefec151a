// The names the player gives its page: the isolated world its input script
// runs in and the message handler that script posts to. Every engine behind
// the player uses them, the real one's helper and web-process extension
// included; they are written here only.
#pragma once

namespace player_names {

inline constexpr char inputWorld[] = "Lectern presentation input";
inline constexpr char messageHandler[] = "presentation";

}  // namespace player_names
