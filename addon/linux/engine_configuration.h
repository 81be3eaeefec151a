// A player's web view configuration flattened into the helper's request for
// a view: its one handler and its one user script, by world name.
#pragma once

#include <cstdint>

#include "desktop/webview.h"
#include "player_platform.h"
#include "protocol.h"

namespace engine_proxy {

engine_protocol::CreateView createRequest(uint32_t view, const desktop::WebView& model,
                                          const player_platform::Configuration& configuration);

}  // namespace engine_proxy
