// What a page can send the player, over model values: navigation actions
// with any URL and target, script messages of any shape, and the URL and
// event-record texts they lead to. The player never crashes, allows only
// what its policy allows, and raises at most the one event each input
// calls for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/application.h"
#include "player.h"

// The player's input script is compiled into the addon; no page runs here.
extern const char inputScriptSource[] = "";
extern const size_t inputScriptSourceLength = 0;

namespace {
int queued = 0;
}  // namespace

// Stands in for the host's event queue: counts each event the player raises
// and refuses it, so that the player frees it at once.
extern "C" napi_status napi_call_threadsafe_function(napi_threadsafe_function, void*,
                                                     napi_threadsafe_function_call_mode) {
  ++queued;
  return napi_closing;
}

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string text() {
    const size_t n = byte() % 64;
    const size_t take = n < size ? n : size;
    std::string out(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    return out;
  }
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data), size);
    size = 0;
    return out;
  }
};

const char* const events[] = {"frame", "drawn", "playing", "link", "command", "Frame", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using player_platform::NavigationAction;
  using player_platform::ScriptMessage;
  using player_platform::Target;

  static const bool identified = [] {
    desktop::application().setBundleIdentifier("Com.Example.Show");
    return true;
  }();
  (void)identified;

  Input in{data, size};
  auto player = std::make_shared<Player>();
  player->callback = reinterpret_cast<napi_threadsafe_function>(1);
  queued = 0;

  switch (in.byte() % 3) {
    case 0: {
      NavigationAction action;
      const uint8_t flags = in.byte();
      action.linkActivated = flags & 1;
      action.target = static_cast<Target>((flags >> 1) % 3);
      action.url = in.rest();
      const bool allowed = player->allowsNavigation(action);
      if (queued != (allowed ? 0 : 1)) std::abort();
      if (allowed) {
        if (action.linkActivated || action.target == Target::none) std::abort();
        const auto url = player_platform::parseUrl(action.url);
        if (action.target == Target::main && !(url && url->host == "com.example.show" && url->path == "/")) std::abort();
        if (action.target == Target::sub && !(action.url == "about:blank" || (url && url->scheme == "https")))
          std::abort();
      }
      break;
    }
    case 1: {
      ScriptMessage message;
      const uint8_t flags = in.byte();
      message.mainFrame = flags & 1;
      message.body = static_cast<ScriptMessage::Body>((flags >> 1) % 3);
      if (flags & 8) message.event = events[in.byte() % (sizeof events / sizeof events[0])];
      if (flags & 16) message.event = in.text();
      if (flags & 32) message.url = in.text();
      message.text = in.rest();
      player->didReceiveScriptMessage(message);
      if (queued > 1) std::abort();
      // Only the main frame's own report of an iframe marks the page framed.
      if (player->framed && !(message.mainFrame && message.body == ScriptMessage::Body::dictionary &&
                              message.event == std::string("frame")))
        std::abort();
      if (message.body == ScriptMessage::Body::other && queued != 0) std::abort();
      if (message.body == ScriptMessage::Body::string && queued != 1) std::abort();
      break;
    }
    default: {
      // Any text as a URL and as event-record members: the JSON always
      // parses back to an object of both members, and a member that was
      // valid UTF-8 comes back unchanged.
      const std::string a = in.text(), b = in.rest();
      (void)player_platform::parseUrl(a);
      (void)player_platform::parseUrl(b);
      const std::string json = player_platform::jsonOf({{"event", a}, {"url", b}});
      const auto parsed = nlohmann::json::parse(json, nullptr, false);
      if (!parsed.is_object() || parsed.size() != 2) std::abort();
      if (parsed.contains("event") && nlohmann::json(a).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) ==
                                          nlohmann::json(a).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore) &&
          parsed["event"] != a)
        std::abort();
      break;
    }
  }
  return 0;
}
