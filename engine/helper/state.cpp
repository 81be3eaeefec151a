/*
 * Builds the JSON description of a view from three sources: the requests noted here, the flags on
 * its View, and WebKit's live settings. The record functions fill one map keyed by view id, and
 * describe joins that entry with the live view. recordCreated must run before the others for an
 * id, since it wipes what the id held.
 */
#include "state.h"

#include <algorithm>
#include <map>

#include "view_state.h"

namespace helper {
namespace {

// What the host asked of a view that WebKit cannot be asked back.
struct Record {
  std::optional<std::string> html, baseURL;
  std::optional<std::string> applicationName;
  bool suspended = false;
  std::vector<view_state::UserScript> scripts;
  std::vector<view_state::Handler> handlers;
  std::vector<view_state::Evaluated> evaluated;
};

// Writers and describe reach entries through operator[], so an id without a record gets an empty
// one instead of an error.
std::map<uint32_t, Record> records;

}  // namespace

void recordCreated(const engine_protocol::CreateView& request, bool handlerRegistered) {
  Record& record = records[request.view];
  // An id used again starts clean, with no scripts or handlers carried over from its earlier view.
  record = Record{};
  record.applicationName = request.applicationName;
  if (handlerRegistered) record.handlers.push_back({request.handlerWorld, request.handlerName});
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
  records[view].evaluated.push_back({source, true, world});
}

void recordHandlerRemoved(uint32_t view, const std::string& world, const std::string& name) {
  // World and name must both match, so a handler of the same name in another world stays listed.
  std::erase_if(records[view].handlers,
                [&](const view_state::Handler& handler) { return handler.world == world && handler.name == name; });
}

void forgetRecord(uint32_t view) { records.erase(view); }

std::string describe(uint32_t id) {
  View* view = viewOf(id);
  // Checked before the map is touched, so asking about an unknown id adds no record.
  if (view == nullptr) return "null";
  const Record& record = records[id];
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view->web);
  view_state::State state;
  state.id = id;
  state.html = record.html;
  state.baseURL = record.baseURL;
  state.loading = webkit_web_view_is_loading(view->web);
  state.mediaSuspended = record.suspended;
  // Taken from the flag endPage sets, not from WebKit.
  state.contentProcessRunning = !view->terminated;
  state.navigationDelegate = view->delegates;
  state.uiDelegate = view->delegates;
  state.drawsBackground = false;
  // One data store serves every view.
  state.persistentDataStore = !webkit_website_data_manager_is_ephemeral(data);
  state.dataStoreId = 1;
  state.mediaTypesRequiringUserAction = webkit_settings_get_media_playback_requires_user_gesture(settings) ? "all" : "none";
  state.allowsAirPlay = false;
  state.applicationNameForUserAgent = record.applicationName;
  state.tabFocusesLinks = webkit_settings_get_enable_tabs_to_links(settings);
  state.userScripts = record.scripts;
  state.messageHandlers = record.handlers;
  state.evaluated = record.evaluated;
  return view_state::toJson(state);
}

}  // namespace helper
