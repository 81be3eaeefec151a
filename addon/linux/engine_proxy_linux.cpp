// The player's web view on the real engine: registration and the entry
// points the Linux backend calls.
//
// One helper serves the whole process (engine_connection.h). It is started
// on the first web view (or the first native window the test kit asks for)
// and read on the host's loop without keeping the loop alive; what it
// reports is handed to the model web view's page side (the same path the
// model's own tests play in), whose delegates are the player's.
#include "engine_proxy.h"

#include "desktop/engine_link.h"
#include "engine_configuration.h"
#include "engine_connection.h"
#include "engine_testkit.h"
#include "engine_view.h"

namespace engine_proxy {
namespace {

// Set once the addon has registered on the real engine.
bool registered = false;

bool chosen() { return desktop::webEngine() == desktop::WebEngine::webkit; }

}  // namespace

void registerAddon(player_platform::HostLoop& loop) {
  if (registered || !chosen()) return;
  registered = true;
  useLoop(&loop);
  desktop::setEngineLink(&testkitLink());
}

void closeAddon() {
  if (!registered) return;
  desktop::setEngineLink(nullptr);
  closeForGood();
}

bool active() { return registered; }

std::optional<std::string> unavailable() {
  if (!chosen()) return std::nullopt;
  if (!registered) return "The web engine runs on the main thread's environment only";
  if (!start())
    return "The web engine is not available: " +
           (startFailure().empty() ? std::string("it would not start") : startFailure());
  return std::nullopt;
}

std::shared_ptr<player_platform::PlayerView> wrap(std::shared_ptr<player_platform::PlayerView> inner,
                                                  std::shared_ptr<desktop::WebView> model,
                                                  const player_platform::Configuration& configuration,
                                                  std::shared_ptr<player_platform::Delegate>) {
  auto view = std::make_shared<EngineView>(std::move(inner), model);
  auto request = createRequest(view->id(), *model, configuration);
  view->setWorldName(request.handlerWorld);
  send(request);
  return view;
}

}  // namespace engine_proxy
