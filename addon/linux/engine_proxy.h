// The player's web view on the real engine: a proxy that keeps the desktop
// model's web view for the view tree (ids, frames, windows) and mirrors it
// into a web view of the engine helper, a process of its own that owns GTK
// and WebKitGTK. What the page does comes back as messages and reaches the
// player's delegate on a later turn of the host's loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/webview.h"
#include "player_platform.h"

namespace engine_proxy {

// Called once when the addon registers, with the host's loop: fixes the
// engine for the process.
void registerAddon(player_platform::HostLoop& loop);
// The environment is going away: the helper is ended for good.
void closeAddon();

// Whether players use the engine.
bool active();

// Why no web view can be made on the engine now (it is missing, or its
// helper would not start), or none. Starts the helper when it is not
// running yet.
std::optional<std::string> unavailable();

// Why a view of `configuration` could not load `html` under `baseURL` on
// the engine (a request would be larger than a message may be), or none.
std::optional<std::string> refuses(const player_platform::Configuration& configuration, const std::string& html,
                                   const std::string& baseURL);

// The engine's web view over the model's `model` view (made with the same
// configuration), for `player`.
std::shared_ptr<player_platform::PlayerView> wrap(std::shared_ptr<player_platform::PlayerView> inner,
                                                  std::shared_ptr<desktop::WebView> model,
                                                  const player_platform::Configuration& configuration,
                                                  std::shared_ptr<player_platform::Delegate> player);

}  // namespace engine_proxy
