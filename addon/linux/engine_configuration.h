// A player's web view configuration flattened into the helper's request for
// a view: its one handler and its one user script, by world name.
#pragma once

#include <cstdint>

#include "player_platform.h"
#include "protocol.h"

namespace engine_proxy {

engine_protocol::CreateView createRequest(uint32_t view, const player_platform::Configuration& configuration);

}  // namespace engine_proxy
