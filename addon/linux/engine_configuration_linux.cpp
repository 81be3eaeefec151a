#include "engine_configuration.h"

#include "player_linux.h"

namespace engine_proxy {
namespace {

std::string nameOf(const std::shared_ptr<player_platform::ContentWorld>& world) {
  return world && world->world ? world->world->name().value_or("") : "";
}

}  // namespace

// Read from the configuration itself, not from the model view made with
// it, so that a request can be measured before any view is made.
engine_protocol::CreateView createRequest(uint32_t view, const player_platform::Configuration& configuration) {
  engine_protocol::CreateView request{
      .view = view,
      .mediaNeedsGesture = configuration.mediaTypesRequiringUserActionForPlayback != player_platform::MediaTypes::none,
      .tabFocusesLinks = configuration.tabFocusesLinks,
      .applicationName = configuration.applicationNameForUserAgent,
  };
  // As the model does: a handler only with its world.
  if (configuration.messageHandlerWorld) {
    request.handlerWorld = nameOf(configuration.messageHandlerWorld);
    request.handlerName = configuration.messageHandlerName;
  }
  request.scriptSource = configuration.userScriptSource;
  request.scriptAtStart = configuration.userScriptAtDocumentStart;
  request.scriptMainFrameOnly = configuration.userScriptMainFrameOnly;
  request.scriptWorld = nameOf(configuration.userScriptWorld);
  return request;
}

}  // namespace engine_proxy
