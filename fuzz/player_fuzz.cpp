// What a page can send the player, over model values: navigation actions
// with any URL and target, script messages of any shape, and the URL and
// event-record texts they lead to. The player never crashes, allows only
// what its policy allows, and raises at most the one event each input
// calls for; the event writer's text is what the JSON library writes for
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/application.h"
#include "json_writer.h"
#include "player.h"
#include "url_parser.h"

namespace {

// Counts each record the player raises.
class CountingQueue final : public EventQueue {
 public:
  int sent = 0;
  bool send(EventRecord) override {
    ++sent;
    return true;
  }
  void close() override {}
};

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
  auto queue = std::make_shared<CountingQueue>();
  player->callback = queue;

  switch (in.byte() % 3) {
    case 0: {
      NavigationAction action;
      const uint8_t flags = in.byte();
      action.linkActivated = flags & 1;
      action.target = static_cast<Target>((flags >> 1) % 3);
      const std::string url = in.rest();
      action.url = url;
      const bool allowed = player->allowsNavigation(action);
      if (queue->sent != (allowed ? 0 : 1)) std::abort();
      if (allowed) {
        if (action.linkActivated || action.target == Target::none) std::abort();
        const auto parsed = url_parser::parse(url);
        if (action.target == Target::main && !(parsed && parsed->host == "com.example.show" && parsed->path == "/"))
          std::abort();
        if (action.target == Target::sub && !(url == "about:blank" || (parsed && parsed->scheme == "https")))
          std::abort();
      }
      break;
    }
    case 1: {
      ScriptMessage message;
      const uint8_t flags = in.byte();
      message.mainFrame = flags & 1;
      message.body = static_cast<ScriptMessage::Body>((flags >> 1) % 3);
      std::string event, url;
      if (flags & 8) message.event = events[in.byte() % (sizeof events / sizeof events[0])];
      if (flags & 16) message.event = event = in.text();
      if (flags & 32) message.url = url = in.text();
      const std::string text = in.rest();
      message.text = text;
      player->didReceiveScriptMessage(message);
      if (queue->sent > 1) std::abort();
      // Only the main frame's own report of an iframe marks the page framed.
      if (player->framed && !(message.mainFrame && message.body == ScriptMessage::Body::dictionary &&
                              message.event == std::string_view("frame")))
        std::abort();
      if (message.body == ScriptMessage::Body::other && queue->sent != 0) std::abort();
      if (message.body == ScriptMessage::Body::string && queue->sent != 1) std::abort();
      break;
    }
    default: {
      // Any text as a URL and as event-record members: the text written is
      // byte for byte the JSON library's, bad bytes replaced the same way,
      // and it says truly whether it is ASCII.
      const std::string a = in.text(), b = in.rest();
      (void)url_parser::parse(a);
      (void)url_parser::parse(b);
      std::string json;
      const EventMember record[] = {{"event", a}, {"url", b}};
      const bool ascii = json_writer::appendObject(json, record);
      nlohmann::ordered_json reference = nlohmann::ordered_json::object();
      reference["event"] = a;
      reference["url"] = b;
      if (json != reference.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) std::abort();
      bool onlyAscii = true;
      for (unsigned char c : json) onlyAscii &= c < 0x80;
      if (ascii != onlyAscii) std::abort();
      break;
    }
  }
  return 0;
}
