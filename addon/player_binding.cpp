// The player's JavaScript face: `create`, the player object's methods, and
// the channel by which a player's events reach its callback.
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "exports.h"
#include "host_platform.h"
#include "napi_helpers.h"
#include "player.h"
#include "player_names.h"

// The input script's text, compiled in from addon/input.js.
extern const char inputScriptSource[];
extern const size_t inputScriptSourceLength;

namespace {

using player_platform::Rect;

// Marks the objects `create` makes; never shown to JavaScript.
const napi_type_tag playerTag = {0x5d2c8f0e41a7b396ULL, 0xc1e07a94d3b2f865ULL};

const char* const createUsage = usage::create;
const char* const invalidArguments = "Invalid native player arguments";
constexpr char notAPlayer[] = "Expected a native player on the main thread";
constexpr char layoutUsage[] = "Expected [x,y,width,height]";
constexpr char suspendUsage[] = "Expected a suspension boolean";
constexpr char hideUsage[] = "Expected a hidden boolean";
constexpr char coverUsage[] = "Expected the cover's script";

// The events of one player on their way to its callback, over a host
// thread-safe function. Records are written as JSON into one growing text
// and delivered in order, one callback each, on later turns of the event
// loop. Only one call of the thread-safe function is on its way at a time,
// carrying a reference to the channel: it delivers what has gathered by
// then, up to `deliveryLimit` events, and asks for another call when more
// is left, so a burst costs the host one queued item per delivery rather
// than one per event.
class Channel final : public EventQueue, public std::enable_shared_from_this<Channel> {
 public:
  // Null when the host refuses to make the thread-safe function.
  static std::shared_ptr<Channel> open(napi_env env, napi_value function);
  // A channel that was never closed (a player whose making failed after
  // the channel was opened) still lets go of its thread-safe function.
  ~Channel() override {
    if (function_ != nullptr) napi_release_threadsafe_function(function_, napi_tsfn_abort);
  }

  bool send(EventRecord record) override;
  void close() override;

 private:
  // At most this many callbacks run in one call of the thread-safe
  // function; the host runs the promise reactions and ticks they queued
  // after each such call.
  static constexpr size_t deliveryLimit = 64;
  // A batch's text keeps at most this much room once it has been
  // delivered; a larger one is given back.
  static constexpr size_t keptCapacity = 64 * 1024;

  // One event's JSON text in a batch: it ends at `end`, and it is ASCII
  // only when `ascii` says so.
  struct Text {
    size_t end;
    bool ascii;
  };
  struct Batch {
    std::string texts;
    std::vector<Text> events;
    void clear() {
      texts.clear();
      events.clear();
      if (texts.capacity() > keptCapacity) std::string().swap(texts);
      if (events.capacity() > keptCapacity / sizeof(Text)) std::vector<Text>().swap(events);
    }
  };

  static void deliver(napi_env env, napi_value function, void* context, void* data);
  bool schedule();
  void deliverSome(napi_env env, napi_value function);

  napi_threadsafe_function function_ = nullptr;
  bool closed_ = false;
  // A call of the thread-safe function is on its way.
  bool scheduled_ = false;
  // A callback is running: the batches stay as they are until it returns.
  bool delivering_ = false;
  // Sent since the current batch was taken, and the batch being delivered
  // from its event `next_` on.
  Batch queued_;
  Batch current_;
  size_t next_ = 0;
};

std::shared_ptr<Channel> Channel::open(napi_env env, napi_value function) {
  auto channel = std::make_shared<Channel>();
  napi_value name = sg::string(env, "Web video");
  if (napi_create_threadsafe_function(env, function, nullptr, name, 0, 1, nullptr, nullptr, nullptr, deliver,
                                      &channel->function_) != napi_ok)
    return nullptr;
  napi_unref_threadsafe_function(env, channel->function_);
  return channel;
}

bool Channel::send(EventRecord record) {
  if (closed_) return true;
  // Called from the web view's delegates, where an exception must not go:
  // a record there is no memory for is dropped, and what gathered before
  // it stays as it was.
  const size_t before = queued_.texts.size();
  try {
    const bool ascii = json_writer::appendObject(queued_.texts, record);
    queued_.events.push_back({queued_.texts.size(), ascii});
  } catch (const std::bad_alloc&) {
    queued_.texts.resize(before);
    return false;
  } catch (const std::length_error&) {
    queued_.texts.resize(before);
    return false;
  }
  // A refused call queued nothing, and nothing else would deliver what
  // has gathered: it is dropped.
  if (!scheduled_ && !schedule()) {
    queued_.clear();
    return false;
  }
  return true;
}

// Asks the host for a call on a later turn; the call holds the channel.
bool Channel::schedule() {
  auto* holder = new (std::nothrow) std::shared_ptr<Channel>(shared_from_this());
  if (holder == nullptr || function_ == nullptr ||
      napi_call_threadsafe_function(function_, holder, napi_tsfn_nonblocking) != napi_ok) {
    delete holder;
    return false;
  }
  scheduled_ = true;
  return true;
}

void Channel::close() {
  if (closed_) return;
  closed_ = true;
  if (function_ != nullptr) {
    // Abort: the calls still queued come back without an environment, only
    // to let go of the channel, and no new ones are taken.
    napi_release_threadsafe_function(function_, napi_tsfn_abort);
    function_ = nullptr;
  }
  if (!delivering_) {
    queued_.clear();
    current_.clear();
  }
}

// The call-into-JavaScript routine. The data is the call's hold on the
// channel; when the host drains its queue at close (no environment, no
// function), that hold is only let go.
void Channel::deliver(napi_env env, napi_value function, void*, void* data) {
  std::unique_ptr<std::shared_ptr<Channel>> holder(static_cast<std::shared_ptr<Channel>*>(data));
  if (env == nullptr || function == nullptr || holder == nullptr) return;
  (*holder)->deliverSome(env, function);
}

void Channel::deliverSome(napi_env env, napi_value function) {
  scheduled_ = false;
  if (closed_) return;
  if (next_ == current_.events.size()) {
    std::swap(queued_, current_);
    queued_.clear();
    next_ = 0;
  }
  napi_value self = nullptr;
  napi_get_undefined(env, &self);
  delivering_ = true;
  napi_status called = napi_ok;
  for (size_t done = 0; done < deliveryLimit && next_ < current_.events.size() && !closed_ && called == napi_ok;
       ++done) {
    const size_t start = next_ == 0 ? 0 : current_.events[next_ - 1].end;
    const Text& event = current_.events[next_++];
    const char* const text = current_.texts.data() + start;
    const size_t length = event.end - start;
    napi_value argument = nullptr;
    const napi_status made = event.ascii ? napi_create_string_latin1(env, text, length, &argument)
                                         : napi_create_string_utf8(env, text, length, &argument);
    if (made != napi_ok) continue;
    called = napi_call_function(env, self, function, 1, &argument, nullptr);
  }
  delivering_ = false;
  // A callback that threw leaves its exception for the host to report once
  // this call returns, and the events after it wait for the next call. A
  // host that will not run JavaScript any more (its environment is being
  // torn down) gets nothing more.
  bool pending = false;
  if (called != napi_ok && (napi_is_exception_pending(env, &pending) != napi_ok || !pending)) close();
  if (closed_) {
    queued_.clear();
    current_.clear();
    return;
  }
  if (next_ == current_.events.size()) {
    current_.clear();
    next_ = 0;
  }
  const bool left = next_ < current_.events.size() || !queued_.events.empty();
  if (left && !scheduled_ && !schedule()) {
    queued_.clear();
    current_.clear();
    next_ = 0;
  }
}

// Refuses a call whose checks may have run a getter that threw: the caller
// sees the refusal, not the getter's exception.
napi_value refuseAfterGetters(napi_env env, const char* message) {
  sg::dropPendingException(env);
  return sg::refuse(env, message);
}

bool typeIs(napi_env env, napi_value value, napi_valuetype wanted) {
  napi_valuetype type = napi_undefined;
  return value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == wanted;
}

// Taking the UTF-8 length refuses anything that is not a string.
bool isString(napi_env env, napi_value value) {
  size_t length = 0;
  return napi_get_value_string_utf8(env, value, nullptr, 0, &length) == napi_ok;
}

bool boolOf(napi_env env, napi_value value, bool& out) {
  return typeIs(env, value, napi_boolean) && napi_get_value_bool(env, value, &out) == napi_ok;
}

// [x, y, width, height] of finite numbers, width and height at least 1,
// taken as they are.
bool frameArg(napi_env env, napi_value value, Rect& rect) {
  bool array = false;
  uint32_t length = 0;
  if (napi_is_array(env, value, &array) != napi_ok || !array) return false;
  if (napi_get_array_length(env, value, &length) != napi_ok || length != 4) return false;
  double v[4];
  for (uint32_t i = 0; i < 4; ++i) {
    napi_value element = nullptr;
    if (napi_get_element(env, value, i, &element) != napi_ok) return false;
    if (!typeIs(env, element, napi_number) || napi_get_value_double(env, element, &v[i]) != napi_ok) return false;
    if (!std::isfinite(v[i])) return false;
  }
  if (!(v[2] >= 1 && v[3] >= 1)) return false;
  rect = {v[0], v[1], v[2], v[3]};
  return true;
}

// The player behind a method's `this`, read with the method's arguments.
template <size_t N>
std::shared_ptr<Player> receiver(napi_env env, const sg::Args<N>& args) {
  bool tagged = false;
  void* data = nullptr;
  if (!host_platform::onMainThread() || !args.ok ||
      napi_check_object_type_tag(env, args.self, &playerTag, &tagged) != napi_ok || !tagged ||
      napi_unwrap(env, args.self, &data) != napi_ok || data == nullptr) {
    sg::refuse(env, notAPlayer);
    return nullptr;
  }
  return *static_cast<std::shared_ptr<Player>*>(data);
}

// The wrapper's finalizer: a collected player object closes its player.
void finalize(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<Player>> holder(static_cast<std::shared_ptr<Player>*>(data));
  (*holder)->close();
}

// The application name for the user agent, worked out once per process.
const std::optional<std::string>& safariName() {
  static const auto* const name = [] {
    auto version = player_platform::safariVersion();
    if (version && !version->empty()) return new std::optional<std::string>("Version/" + *version + " Safari/605.1.15");
    return new std::optional<std::string>();
  }();
  return *name;
}

// The user script made from the keys text.
// The keys text and the script each stand on lines of their own, and the
// keys text in parentheses: any expression fits, one that ends in a line
// comment or starts like a block included.
std::string inputScript(const std::string& keys) {
  std::string source;
  source.reserve(keys.size() + inputScriptSourceLength + 24);
  source.append("{const keys=(\n").append(keys).append("\n);\n");
  source.append(inputScriptSource, inputScriptSourceLength).append("\n}");
  return source;
}

const std::shared_ptr<player_platform::ContentWorld>& inputWorld() { return playerState().inputWorld; }

napi_value closePlayer(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);  // arguments are ignored
  if (auto player = receiver(env, args)) player->close();
  return nullptr;
}

napi_value revealPlayer(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);
  if (auto player = receiver(env, args)) player->reveal();
  return nullptr;
}

// What an action says when its web view cannot do it: none when it was done.
using Refusal = std::optional<std::string>;

// A method of exactly one argument, which `Read` takes or refuses with
// `Usage`, even on a closed player; `Act` then runs on an open one, and
// what it refuses is thrown.
template <class Value, bool (*Read)(napi_env, napi_value, Value&), Refusal (*Act)(Player&, const Value&),
          const char* Usage>
napi_value methodOfOne(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);
  auto player = receiver(env, args);
  if (!player) return nullptr;
  Value value{};
  if (args.count != 1 || !Read(env, args.at[0], value)) return refuseAfterGetters(env, Usage);
  if (player->closed) return nullptr;
  if (auto refused = Act(*player, value)) return sg::refuse(env, refused->c_str());
  return nullptr;
}

Refusal layOut(Player& player, const Rect& rect) {
  player.layout(rect);
  return std::nullopt;
}
Refusal suspend(Player& player, const bool& suspended) {
  player.view->setAllMediaPlaybackSuspended(suspended);
  return std::nullopt;
}
Refusal hide(Player& player, const bool& hidden) {
  player.view->setHidden(hidden);
  return std::nullopt;
}
// A script the web view cannot be given is refused, not dropped unseen.
Refusal cover(Player& player, const std::string& script) {
  if (!inputWorld()) return std::nullopt;
  if (auto refused = player.view->refusesScript(script, *inputWorld())) return refused;
  player.view->evaluateJavaScript(script, *inputWorld());
  return std::nullopt;
}

constexpr napi_callback layoutPlayer = methodOfOne<Rect, frameArg, layOut, layoutUsage>;
constexpr napi_callback suspendPlayer = methodOfOne<bool, boolOf, suspend, suspendUsage>;
constexpr napi_callback hidePlayer = methodOfOne<bool, boolOf, hide, hideUsage>;
constexpr napi_callback coverPlayer = methodOfOne<std::string, sg::utf8Of, cover, coverUsage>;

}  // namespace

napi_value createPlayer(napi_env env, napi_callback_info info) {
  const sg::Args<7> args(env, info);
  if (!args.ok || args.count != 7 || !host_platform::onMainThread()) return sg::refuse(env, createUsage);
  const auto& argv = args.at;

  bool isBuffer = false;
  void* handle = nullptr;
  size_t handleLength = 0;
  if (napi_is_buffer(env, argv[0], &isBuffer) != napi_ok || !isBuffer ||
      napi_get_buffer_info(env, argv[0], &handle, &handleLength) != napi_ok ||
      (handleLength != 8 && !(handleLength == 4 && host_platform::windowIdHandles())))
    return sg::refuse(env, invalidArguments);
  if (!isString(env, argv[1])) return sg::refuse(env, invalidArguments);
  Rect rect;
  if (!frameArg(env, argv[2], rect)) return refuseAfterGetters(env, invalidArguments);
  bool veiled = false;
  if (!typeIs(env, argv[3], napi_function) || !boolOf(env, argv[4], veiled) || !isString(env, argv[5]) ||
      !isString(env, argv[6]))
    return sg::refuse(env, invalidArguments);

  // 8 bytes name a view by its address, or else may be a window system's
  // id of a window (an X11 id in an unsigned long); 4 bytes can only be
  // such an id. Each is checked anew: ids are reused.
  std::shared_ptr<player_platform::HostView> host;
  if (handleLength == 8) {
    uintptr_t address = 0;
    static_assert(sizeof address == 8);
    std::memcpy(&address, handle, sizeof address);
    host = player_platform::hostView(address);
    if (!host && host_platform::windowIdHandles()) host = player_platform::windowHost(address);
  } else {
    uint32_t id = 0;
    std::memcpy(&id, handle, sizeof id);
    host = player_platform::windowHost(id);
  }
  if (!host || !host->inWindow() || !host->hasSuperview()) return sg::refuse(env, "The native window must be open");

  std::string html, keys;
  if (!sg::utf8Of(env, argv[1], html) || !sg::utf8Of(env, argv[5], keys)) return sg::refuse(env, invalidArguments);

  const auto identifier = ownHost();
  if (!identifier) return sg::refuse(env, "An application bundle identity is required");
  if (auto missing = player_platform::webViewUnavailable()) return sg::refuse(env, missing->c_str());

  // Everything that allocates comes before the first effect (the channel,
  // the view in the window), so that memory running out leaves nothing
  // half made behind the refusal.
  std::string script = inputScript(keys);
  const std::string baseURL = "https://" + *identifier + "/";
  PlayerState& state = playerState();
  player_platform::Configuration configuration;
  configuration.websiteDataStore = state.playerDataStore;
  configuration.mediaTypesRequiringUserActionForPlayback = player_platform::MediaTypes::none;
  configuration.allowsAirPlayForMediaPlayback = false;
  configuration.applicationNameForUserAgent = safariName();
  configuration.tabFocusesLinks = true;
  configuration.messageHandlerWorld = state.inputWorld;
  configuration.messageHandlerName = player_names::messageHandler;
  configuration.userScriptSource = std::move(script);
  configuration.userScriptAtDocumentStart = true;
  configuration.userScriptMainFrameOnly = false;
  configuration.userScriptWorld = state.inputWorld;
  // A page the engine cannot be given is refused before anything is made.
  if (auto refused = player_platform::webViewRefuses(configuration, html, baseURL))
    return sg::refuse(env, refused->c_str());

  auto player = std::make_shared<Player>();
  player->parent = host;
  auto holder = std::make_unique<std::shared_ptr<Player>>(player);

  player->callback = Channel::open(env, argv[3]);
  if (!player->callback) return sg::refuse(env, "Cannot create native callback");

  // Held weakly: should anything below fail, the entry dies with the player.
  state.add(player);
  // The view is in the window from here on: memory running out before the
  // caller holds the player (Node-API's own calls may throw it too) would
  // leave the view there with nothing that could close it, so the player is
  // closed before the refusal.
  try {
    player->view = player_platform::makePlayerView(configuration, player);
    player->view->setDelegates(true);
    player->view->setVeiled(veiled);
    player->view->setAlphaValue(veiled ? 0.0 : 1.0);
    player->view->setDrawsBackground(false);
    player->view->placeAbove(*host);
    player->layout(rect);
    player->view->loadHTMLString(html, baseURL);

    napi_value object = nullptr;
    napi_create_object(env, &object);
    // Given to the wrapper before it is made: Node-API's own allocation may
    // throw out of napi_wrap once the wrapper already holds it, and its
    // finalizer then frees it; the one way it stays ours is a failed status.
    std::shared_ptr<Player>* wrapped = holder.release();
    if (napi_wrap(env, object, wrapped, finalize, nullptr, nullptr) != napi_ok) {
      delete wrapped;
      // Without a wrapper nothing could ever close it.
      player->close();
      return nullptr;
    }
    napi_type_tag_object(env, object, &playerTag);
    // Each method is made as a named function first: a descriptor's bare
    // method would carry no name.
    const std::pair<const char*, napi_callback> methods[] = {
        {"close", sg::guarded<closePlayer, sg::refusal(notAPlayer)>},
        {"layout", sg::guarded<layoutPlayer, sg::refusal(layoutUsage)>},
        {"suspend", sg::guarded<suspendPlayer, sg::refusal(suspendUsage)>},
        {"hide", sg::guarded<hidePlayer, sg::refusal(hideUsage)>},
        {"reveal", sg::guarded<revealPlayer, sg::refusal(notAPlayer)>},
        {"cover", sg::guarded<coverPlayer, sg::refusal(coverUsage)>},
    };
    napi_property_descriptor descriptors[std::size(methods)] = {};
    for (size_t i = 0; i < std::size(methods); ++i) {
      napi_value function = nullptr;
      napi_create_function(env, methods[i].first, NAPI_AUTO_LENGTH, methods[i].second, nullptr, &function);
      descriptors[i] = {methods[i].first, nullptr, nullptr, nullptr, nullptr, function, napi_default, nullptr};
    }
    napi_define_properties(env, object, std::size(descriptors), descriptors);
    return object;
  } catch (...) {
    try {
      player->close();
    } catch (const std::bad_alloc&) {
      // Closing ran out of memory too: what it could not undo stays.
    }
    throw;
  }
}
