#include "state.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace helper {
namespace {

struct UserScriptRecord {
  std::string source;
  bool atStart = true;
  bool mainFrameOnly = false;
  std::string world;
};

struct Record {
  std::optional<std::string> html, baseURL;
  std::optional<std::string> applicationName;
  bool suspended = false;
  std::vector<UserScriptRecord> scripts;
  std::vector<std::pair<std::string, std::string>> handlers;  // world, name
  nlohmann::json evaluated = nlohmann::json::array();
};

std::map<uint32_t, Record> records;

}  // namespace

void recordCreated(const engine_protocol::CreateView& request, bool handlerRegistered) {
  Record& record = records[request.view];
  record = Record{};
  record.applicationName = request.applicationName;
  if (handlerRegistered) record.handlers.emplace_back(request.handlerWorld, request.handlerName);
  record.scripts.push_back(
      {request.scriptSource, request.scriptAtStart, request.scriptMainFrameOnly, request.scriptWorld});
}

void recordLoaded(uint32_t view, const std::string& html, const std::string& baseURL) {
  Record& record = records[view];
  record.html = html;
  record.baseURL = baseURL;
}

void recordSuspended(uint32_t view, bool suspended) { records[view].suspended = suspended; }

void recordCovered(uint32_t view, const std::string& source, const std::optional<std::string>& world) {
  records[view].evaluated.push_back(
      {{"source", source}, {"frame", "main"}, {"world", world ? nlohmann::json(*world) : nlohmann::json()}});
}

void recordHandlerRemoved(uint32_t view, const std::string& world, const std::string& name) {
  std::erase(records[view].handlers, std::make_pair(world, name));
}

void forgetRecord(uint32_t view) { records.erase(view); }

std::string describe(uint32_t id) {
  View* view = viewOf(id);
  if (view == nullptr) return "null";
  const Record& record = records[id];
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  nlohmann::json scripts = nlohmann::json::array();
  for (const auto& script : record.scripts)
    scripts.push_back({{"source", script.source},
                       {"injectionTime", script.atStart ? "documentStart" : "documentEnd"},
                       {"mainFrameOnly", script.mainFrameOnly},
                       {"world", script.world}});
  nlohmann::json handlers = nlohmann::json::array();
  for (const auto& [world, name] : record.handlers) handlers.push_back({{"world", world}, {"name", name}});
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view->web);
  nlohmann::json state = {
      {"id", id},
      {"html", record.html ? nlohmann::json(*record.html) : nlohmann::json()},
      {"baseURL", record.baseURL ? nlohmann::json(*record.baseURL) : nlohmann::json()},
      {"loading", static_cast<bool>(webkit_web_view_is_loading(view->web))},
      {"mediaSuspended", record.suspended},
      {"contentProcess", view->terminated ? "terminated" : "running"},
      {"navigationDelegate", view->delegates},
      {"uiDelegate", view->delegates},
      {"drawsBackground", false},
      {"configuration",
       {{"dataStore", {{"persistent", !webkit_website_data_manager_is_ephemeral(data)}, {"id", 1}}},
        {"mediaTypesRequiringUserAction",
         webkit_settings_get_media_playback_requires_user_gesture(settings) ? "all" : "none"},
        {"allowsAirPlay", false},
        {"applicationNameForUserAgent",
         record.applicationName ? nlohmann::json(*record.applicationName) : nlohmann::json()},
        {"tabFocusesLinks", static_cast<bool>(webkit_settings_get_enable_tabs_to_links(settings))}}},
      {"userScripts", scripts},
      {"messageHandlers", handlers},
      {"evaluated", record.evaluated},
  };
  return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace helper
