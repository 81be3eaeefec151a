#include "engine_configuration.h"

namespace engine_proxy {

engine_protocol::CreateView createRequest(uint32_t view, const desktop::WebView& model,
                                          const player_platform::Configuration& configuration) {
  engine_protocol::CreateView request{
      .view = view,
      .mediaNeedsGesture = configuration.mediaTypesRequiringUserActionForPlayback != player_platform::MediaTypes::none,
      .tabFocusesLinks = configuration.tabFocusesLinks,
      .applicationName = configuration.applicationNameForUserAgent,
  };
  const auto& controller = *model.configuration().userContentController;
  if (!controller.handlers().empty()) {
    request.handlerWorld = controller.handlers().front().world->name().value_or("");
    request.handlerName = controller.handlers().front().name;
  }
  const auto& scripts = controller.userScripts();
  if (!scripts.empty()) {
    request.scriptSource = scripts.front().source;
    request.scriptAtStart = scripts.front().injectionTime == desktop::InjectionTime::documentStart;
    request.scriptMainFrameOnly = scripts.front().mainFrameOnly;
    request.scriptWorld = scripts.front().world ? scripts.front().world->name().value_or("") : "";
  }
  return request;
}

}  // namespace engine_proxy
