// What the test kit reads of a web view, whichever engine shows it: one
// shape, written as JSON here only. The test kit fills it from the desktop
// model's view; the engine helper from its own records and WebKit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace view_state {

struct UserScript {
  std::string source;
  bool atStart = true;
  bool mainFrameOnly = false;
  std::optional<std::string> world;  // none: the page's world
};

struct Handler {
  std::optional<std::string> world;
  std::string name;
};

// A script evaluated in the page, its outcome dropped.
struct Evaluated {
  std::string source;
  bool mainFrame = true;
  std::optional<std::string> world;
};

struct State {
  uint64_t id = 0;
  std::optional<std::string> html;
  std::optional<std::string> baseURL;
  bool loading = false;
  bool mediaSuspended = false;
  bool contentProcessRunning = true;
  bool navigationDelegate = false;
  bool uiDelegate = false;
  bool drawsBackground = false;
  bool persistentDataStore = false;
  uint64_t dataStoreId = 0;
  std::string mediaTypesRequiringUserAction = "all";
  bool allowsAirPlay = false;
  std::optional<std::string> applicationNameForUserAgent;
  bool tabFocusesLinks = false;
  std::vector<UserScript> userScripts;
  std::vector<Handler> messageHandlers;
  std::vector<Evaluated> evaluated;
};

inline nlohmann::json orNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

// The state as the test kit's `webView` answers it; text that is not UTF-8
// has its bad bytes replaced.
inline std::string toJson(const State& state) {
  nlohmann::json scripts = nlohmann::json::array();
  for (const auto& script : state.userScripts)
    scripts.push_back({{"source", script.source},
                       {"injectionTime", script.atStart ? "documentStart" : "documentEnd"},
                       {"mainFrameOnly", script.mainFrameOnly},
                       {"world", orNull(script.world)}});
  nlohmann::json handlers = nlohmann::json::array();
  for (const auto& handler : state.messageHandlers)
    handlers.push_back({{"world", orNull(handler.world)}, {"name", handler.name}});
  nlohmann::json evaluated = nlohmann::json::array();
  for (const auto& script : state.evaluated)
    evaluated.push_back(
        {{"source", script.source}, {"frame", script.mainFrame ? "main" : "sub"}, {"world", orNull(script.world)}});
  const nlohmann::json json = {
      {"id", state.id},
      {"html", orNull(state.html)},
      {"baseURL", orNull(state.baseURL)},
      {"loading", state.loading},
      {"mediaSuspended", state.mediaSuspended},
      {"contentProcess", state.contentProcessRunning ? "running" : "terminated"},
      {"navigationDelegate", state.navigationDelegate},
      {"uiDelegate", state.uiDelegate},
      {"drawsBackground", state.drawsBackground},
      {"configuration",
       {{"dataStore", {{"persistent", state.persistentDataStore}, {"id", state.dataStoreId}}},
        {"mediaTypesRequiringUserAction", state.mediaTypesRequiringUserAction},
        {"allowsAirPlay", state.allowsAirPlay},
        {"applicationNameForUserAgent", orNull(state.applicationNameForUserAgent)},
        {"tabFocusesLinks", state.tabFocusesLinks}}},
      {"userScripts", scripts},
      {"messageHandlers", handlers},
      {"evaluated", evaluated},
  };
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace view_state
