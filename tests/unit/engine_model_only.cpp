// The unit tests link the player's Linux backend without Node's loop, so
// the engine proxy is left out: its entry points answer as the model would.
#include "engine_proxy.h"

namespace engine_proxy {

void registerAddon(player_platform::HostLoop&) {}
void closeAddon() {}
bool active() { return false; }
std::optional<std::string> unavailable() { return std::nullopt; }
std::optional<std::string> refuses(const player_platform::Configuration&, const std::string&, const std::string&) {
  return std::nullopt;
}
std::shared_ptr<player_platform::PlayerView> wrap(std::shared_ptr<player_platform::PlayerView> inner,
                                                  std::shared_ptr<desktop::WebView>, const player_platform::Configuration&,
                                                  std::shared_ptr<player_platform::Delegate>) {
  return inner;
}

}  // namespace engine_proxy
