// The channel between the addon and its engine helper: length-prefixed
// frames over a stream socket, each one message of a fixed shape.
//
// A frame is a 4-byte little-endian length (of what follows), one byte
// naming the message, then the message's fields in the order its struct
// below lists them: a number as 32 bits unsigned, a double as its 64 bits,
// a boolean as one byte (0 or 1), a string as its length then its bytes, an
// optional string as a boolean (present) then the string when present, a
// list of strings as a count then each string, and an enumeration as a
// number below its count. A frame that is too long or empty, a field that
// runs past the frame, a boolean byte other than 0 or 1, an enumeration out
// of range, bytes left over, or an unknown kind is malformed, and the
// reader refuses the whole message.
//
// Each message is a struct whose `fields` lists its members once; the
// writer and the reader both walk that list, so the two can never disagree
// on a message's shape.
//
// Both sides include this header; it needs only the C++ library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine_protocol {

// A snapshot of a large view is the biggest message; nothing else nears it.
constexpr uint32_t maxFrame = 64u << 20;

enum class Kind : uint8_t {
  // From the addon to the helper.
  openWindow = 1,
  closeWindow,
  createView,
  placeView,
  lookView,
  load,
  stop,
  suspend,
  evaluate,
  removeHandler,
  delegates,
  snapshot,
  terminate,
  describe,
  allowCertificate,
  destroyView,
  answer,
  answerText,
  answerFiles,
  embedView,
  ping,

  // From the helper to the addon.
  windowOpened = 64,
  message,
  finished,
  terminated,
  navigation,
  newWindow,
  capture,
  filePanel,
  dialog,
  evaluated,
  snapshotTaken,
  described,
  hostGone,
  pong,
};

// The frame a navigation decision is for.
enum class TargetFrame : uint32_t { none, main, sub };
constexpr uint32_t wireCount(TargetFrame) { return 3; }

// The page's own dialogs.
enum class DialogKind : uint32_t { alert, confirm, prompt };
constexpr uint32_t wireCount(DialogKind) { return 3; }

// What a script message's body was: a dictionary (its "event" and "url"
// members travel), a string (its text travels), or anything else.
enum class BodyKind : uint32_t { dictionary, string, other };
constexpr uint32_t wireCount(BodyKind) { return 3; }

// ---- from the addon to the helper ----

struct OpenWindow {
  static constexpr Kind kind = Kind::openWindow;
  uint32_t window = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.window, m.width, m.height); }
};

struct CloseWindow {
  static constexpr Kind kind = Kind::closeWindow;
  uint32_t window = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.window); }
};

// A web view with its one handler and its one user script.
struct CreateView {
  static constexpr Kind kind = Kind::createView;
  uint32_t view = 0;
  bool mediaNeedsGesture = false;
  bool tabFocusesLinks = false;
  std::optional<std::string> applicationName{};
  std::string handlerWorld{};
  std::string handlerName{};  // empty: no handler
  std::string scriptSource{};
  bool scriptAtStart = true;
  bool scriptMainFrameOnly = false;
  std::string scriptWorld{};
  template <class M> static auto fields(M& m) {
    return std::tie(m.view, m.mediaNeedsGesture, m.tabFocusesLinks, m.applicationName, m.handlerWorld, m.handlerName,
                    m.scriptSource, m.scriptAtStart, m.scriptMainFrameOnly, m.scriptWorld);
  }
};

// Where a view is, in its window's top-left space; window 0: in no window.
struct PlaceView {
  static constexpr Kind kind = Kind::placeView;
  uint32_t view = 0;
  uint32_t window = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.window, m.x, m.y, m.width, m.height); }
};

struct LookView {
  static constexpr Kind kind = Kind::lookView;
  uint32_t view = 0;
  double opacity = 1;
  bool passThrough = false;  // clicks go to what lies behind
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.opacity, m.passThrough); }
};

struct Load {
  static constexpr Kind kind = Kind::load;
  uint32_t view = 0;
  std::string html{};
  std::string baseURL{};
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.html, m.baseURL); }
};

struct Stop {
  static constexpr Kind kind = Kind::stop;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

struct Suspend {
  static constexpr Kind kind = Kind::suspend;
  uint32_t view = 0;
  bool suspended = false;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.suspended); }
};

// A script in the main frame; request 0 wants no answer.
struct Evaluate {
  static constexpr Kind kind = Kind::evaluate;
  uint32_t view = 0;
  uint32_t request = 0;
  std::optional<std::string> world{};  // none: the page's world
  std::string source{};
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request, m.world, m.source); }
};

struct RemoveHandler {
  static constexpr Kind kind = Kind::removeHandler;
  uint32_t view = 0;
  std::string world{};
  std::string name{};
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.world, m.name); }
};

// Whether the view reports what its page does (the player is its delegate).
struct Delegates {
  static constexpr Kind kind = Kind::delegates;
  uint32_t view = 0;
  bool on = false;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.on); }
};

struct Snapshot {
  static constexpr Kind kind = Kind::snapshot;
  uint32_t view = 0;
  uint32_t request = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request); }
};

struct Terminate {
  static constexpr Kind kind = Kind::terminate;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

struct Describe {
  static constexpr Kind kind = Kind::describe;
  uint32_t view = 0;
  uint32_t request = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request); }
};

struct AllowCertificate {
  static constexpr Kind kind = Kind::allowCertificate;
  std::string host{};
  std::string pem{};
  template <class M> static auto fields(M& m) { return std::tie(m.host, m.pem); }
};

struct DestroyView {
  static constexpr Kind kind = Kind::destroyView;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

// The host's yes (1) or no (0) to a held request.
struct Answer {
  static constexpr Kind kind = Kind::answer;
  uint32_t request = 0;
  uint32_t value = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.value); }
};

// A prompt's text; none closes it without.
struct AnswerText {
  static constexpr Kind kind = Kind::answerText;
  uint32_t request = 0;
  std::optional<std::string> text{};
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.text); }
};

struct AnswerFiles {
  static constexpr Kind kind = Kind::answerFiles;
  uint32_t request = 0;
  bool chosen = false;
  std::vector<std::string> paths{};
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.chosen, m.paths); }
};

// Where a view is in an application's own X11 window, in the window's
// top-left space in device-independent pixels, drawn at `scale` device
// pixels to one; laid only into a window that `owner` (a process id) owns.
// xid 0: in no such window.
struct EmbedView {
  static constexpr Kind kind = Kind::embedView;
  uint32_t view = 0;
  uint32_t xid = 0;
  uint32_t owner = 0;
  double scale = 1;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  template <class M> static auto fields(M& m) {
    return std::tie(m.view, m.xid, m.owner, m.scale, m.x, m.y, m.width, m.height);
  }
};

// The host's check that the helper still serves it: answered at once with
// a pong of the same number.
struct Ping {
  static constexpr Kind kind = Kind::ping;
  uint32_t sequence = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.sequence); }
};

// ---- from the helper to the addon ----

// The X11 window that shows a window; xid 0: it could not be made.
struct WindowOpened {
  static constexpr Kind kind = Kind::windowOpened;
  uint32_t window = 0;
  uint32_t xid = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.window, m.xid); }
};

// A body posted to the view's handler, from its main frame or another.
struct ScriptMessage {
  static constexpr Kind kind = Kind::message;
  uint32_t view = 0;
  bool mainFrame = false;
  BodyKind body = BodyKind::other;
  std::optional<std::string> event{};  // a dictionary's members
  std::optional<std::string> url{};
  std::string text{};  // a string's text
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.mainFrame, m.body, m.event, m.url, m.text); }
};

struct Finished {
  static constexpr Kind kind = Kind::finished;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

struct Terminated {
  static constexpr Kind kind = Kind::terminated;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

struct Navigation {
  static constexpr Kind kind = Kind::navigation;
  uint32_t view = 0;
  uint32_t request = 0;
  bool linkActivated = false;
  TargetFrame target = TargetFrame::none;
  std::string url{};
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request, m.linkActivated, m.target, m.url); }
};

struct NewWindow {
  static constexpr Kind kind = Kind::newWindow;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

// The page asks for the camera and microphone.
struct Capture {
  static constexpr Kind kind = Kind::capture;
  uint32_t view = 0;
  uint32_t request = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request); }
};

struct FilePanel {
  static constexpr Kind kind = Kind::filePanel;
  uint32_t view = 0;
  uint32_t request = 0;
  bool multiple = false;
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request, m.multiple); }
};

struct Dialog {
  static constexpr Kind kind = Kind::dialog;
  uint32_t view = 0;
  uint32_t request = 0;
  DialogKind type = DialogKind::alert;
  std::string message{};
  std::optional<std::string> defaultText{};  // a prompt's
  template <class M> static auto fields(M& m) { return std::tie(m.view, m.request, m.type, m.message, m.defaultText); }
};

// An evaluation's outcome: its value as JSON (none: undefined), or its error.
struct Evaluated {
  static constexpr Kind kind = Kind::evaluated;
  uint32_t request = 0;
  bool ok = false;
  std::optional<std::string> json{};
  std::string error{};
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.ok, m.json, m.error); }
};

struct SnapshotTaken {
  static constexpr Kind kind = Kind::snapshotTaken;
  uint32_t request = 0;
  bool ok = false;
  std::string pngOrError{};
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.ok, m.pngOrError); }
};

// A view's state as JSON ("null": no such view).
struct Described {
  static constexpr Kind kind = Kind::described;
  uint32_t request = 0;
  std::string json{};
  template <class M> static auto fields(M& m) { return std::tie(m.request, m.json); }
};

// The application's window a view was laid into is gone (or was never the
// owner's): the helper has let the view go with it.
struct HostGone {
  static constexpr Kind kind = Kind::hostGone;
  uint32_t view = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.view); }
};

struct Pong {
  static constexpr Kind kind = Kind::pong;
  uint32_t sequence = 0;
  template <class M> static auto fields(M& m) { return std::tie(m.sequence); }
};

// Every message there is, as one value.
using Message =
    std::variant<OpenWindow, CloseWindow, CreateView, PlaceView, LookView, Load, Stop, Suspend, Evaluate, RemoveHandler,
                 Delegates, Snapshot, Terminate, Describe, AllowCertificate, DestroyView, Answer, AnswerText,
                 AnswerFiles, EmbedView, Ping, WindowOpened, ScriptMessage, Finished, Terminated, Navigation, NewWindow,
                 Capture, FilePanel, Dialog, Evaluated, SnapshotTaken, Described, HostGone, Pong>;

inline Kind kindOf(const Message& message) {
  return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
}

namespace detail {

inline void putU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline void putString(std::string& out, std::string_view text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

inline void put(std::string& out, uint32_t value) { putU32(out, value); }
inline void put(std::string& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
}
inline void put(std::string& out, bool value) { out.push_back(value ? 1 : 0); }
inline void put(std::string& out, const std::string& value) { putString(out, value); }
inline void put(std::string& out, const std::optional<std::string>& value) {
  out.push_back(value ? 1 : 0);
  if (value) putString(out, *value);
}
inline void put(std::string& out, const std::vector<std::string>& list) {
  putU32(out, static_cast<uint32_t>(list.size()));
  for (const auto& item : list) putString(out, item);
}
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void put(std::string& out, E value) {
  putU32(out, static_cast<uint32_t>(value));
}

// What each field takes on the wire, walked over the same list the writer
// walks, so a message can be measured before (or instead of) being built.
inline size_t length(uint32_t) { return 4; }
inline size_t length(double) { return 8; }
inline size_t length(bool) { return 1; }
inline size_t length(const std::string& value) { return 4 + value.size(); }
inline size_t length(const std::optional<std::string>& value) { return 1 + (value ? 4 + value->size() : 0); }
inline size_t length(const std::vector<std::string>& list) {
  size_t total = 4;
  for (const auto& item : list) total += 4 + item.size();
  return total;
}
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
size_t length(E) {
  return 4;
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  bool read(uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    return true;
  }
  bool read(double& value) {
    if (rest_.size() < 8) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    std::memcpy(&value, &bits, sizeof value);
    rest_.remove_prefix(8);
    return true;
  }
  bool read(bool& value) {
    if (rest_.empty()) return false;
    const auto byte = static_cast<unsigned char>(rest_[0]);
    if (byte > 1) return false;
    value = byte == 1;
    rest_.remove_prefix(1);
    return true;
  }
  bool read(std::string& value) {
    uint32_t length = 0;
    if (!read(length) || rest_.size() < length) return false;
    value.assign(rest_.data(), length);
    rest_.remove_prefix(length);
    return true;
  }
  bool read(std::optional<std::string>& value) {
    bool present = false;
    if (!read(present)) return false;
    value.reset();
    if (!present) return true;
    std::string text;
    if (!read(text)) return false;
    value = std::move(text);
    return true;
  }
  bool read(std::vector<std::string>& list) {
    uint32_t count = 0;
    if (!read(count)) return false;
    // Each item takes at least its 4-byte length: a count the frame cannot
    // hold is refused before anything is reserved for it.
    if (count > rest_.size() / 4) return false;
    list.clear();
    list.reserve(count);
    for (uint32_t n = 0; n < count; ++n) {
      std::string text;
      if (!read(text)) return false;
      list.push_back(std::move(text));
    }
    return true;
  }
  template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  bool read(E& value) {
    uint32_t number = 0;
    if (!read(number) || number >= wireCount(E{})) return false;
    value = static_cast<E>(number);
    return true;
  }

  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

template <class M>
std::optional<Message> decodeAs(std::string_view fields) {
  M message;
  Cursor cursor(fields);
  const bool read = std::apply([&](auto&... field) { return (cursor.read(field) && ...); }, M::fields(message));
  if (!read || !cursor.empty()) return std::nullopt;
  return Message(std::move(message));
}

template <size_t... I>
std::optional<Message> decodeKind(Kind kind, std::string_view fields, std::index_sequence<I...>) {
  std::optional<Message> decoded;
  // The one alternative whose kind matches reads the fields.
  (void)((std::variant_alternative_t<I, Message>::kind == kind
              ? (decoded = decodeAs<std::variant_alternative_t<I, Message>>(fields), true)
              : false) ||
         ...);
  return decoded;
}

}  // namespace detail

// The length of one message's frame body (its kind byte and its fields),
// which may be past what a frame may hold.
template <class M>
size_t bodyLength(const M& message) {
  return std::apply([](const auto&... field) { return (size_t{1} + ... + detail::length(field)); }, M::fields(message));
}

// Whether a message fits in one frame.
template <class M>
bool fits(const M& message) {
  return bodyLength(message) <= maxFrame;
}

// The frame of one message; empty when it is larger than a frame may be,
// found before anything is built for it.
template <class M>
std::string encode(const M& message) {
  const size_t body = bodyLength(message);
  if (body > maxFrame) return {};
  std::string frame(4, '\0');
  frame.reserve(4 + body);
  frame.push_back(static_cast<char>(M::kind));
  std::apply([&](const auto&... field) { (detail::put(frame, field), ...); }, M::fields(message));
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body >> (8 * i)) & 0xff);
  return frame;
}

inline std::string encode(const Message& message) {
  return std::visit([](const auto& m) { return encode(m); }, message);
}

// One frame's body (the kind byte and the fields) read against its kind's
// fields: none when it is malformed in any way.
inline std::optional<Message> decode(std::string_view body) {
  if (body.empty()) return std::nullopt;
  const auto kind = static_cast<Kind>(static_cast<unsigned char>(body[0]));
  return detail::decodeKind(kind, body.substr(1), std::make_index_sequence<std::variant_size_v<Message>>{});
}

// Cuts a byte stream into frame bodies. Once a length is out of range the
// stream can no longer be followed, and the reader says so for good.
//
// The bytes are read straight into the reader's own buffer (`room`, then
// `filled`), and a frame whose length is known gets room for all of it at
// once, so a large frame is neither copied piece by piece nor moved again
// as it grows; `feed` copies bytes in for a caller that holds them already.
class FrameReader {
 public:
  explicit FrameReader(uint32_t limit = maxFrame) : limit_(limit) {}

  void feed(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    filled(bytes.size());
  }

  // Where at least `bytes` more may be written, after what is held; as
  // much more as `roomLeft` says. Bodies given by `next` no longer hold.
  char* room(size_t bytes) {
    const size_t held = end_ - start_;
    if (held == 0) {
      start_ = end_ = 0;
      // One large frame does not keep its room for the life of the stream.
      if (capacity_ > keptCapacity) {
        buffer_.reset();
        capacity_ = 0;
      }
    }
    if (capacity_ - end_ >= bytes) return buffer_.get() + end_;
    if (capacity_ - held >= bytes && start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, held);
    } else {
      const size_t capacity = std::max(held + bytes, capacity_ * 2);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity);
      if (held > 0) std::memcpy(larger.get(), buffer_.get() + start_, held);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    }
    start_ = 0;
    end_ = held;
    return buffer_.get() + end_;
  }
  size_t roomLeft() const { return capacity_ - end_; }
  // `bytes` were written where `room` said.
  void filled(size_t bytes) { end_ += bytes; }

  // The bytes still missing from the frame under way, when its length has
  // arrived and can be followed; none otherwise.
  size_t missing() const {
    const size_t held = end_ - start_;
    if (broken_ || held < 4) return 0;
    const uint32_t length = lengthAt(start_);
    if (length == 0 || length > limit_ || held - 4 >= length) return 0;
    return 4 + static_cast<size_t>(length) - held;
  }

  // The next whole frame's body, or none when more bytes are needed or the
  // stream is broken. It holds until the next `room` or `feed`.
  std::optional<std::string_view> next() {
    if (broken_ || end_ - start_ < 4) return std::nullopt;
    const uint32_t length = lengthAt(start_);
    if (length == 0 || length > limit_) {
      broken_ = true;
      return std::nullopt;
    }
    if (end_ - start_ - 4 < length) return std::nullopt;
    const std::string_view body(buffer_.get() + start_ + 4, length);
    start_ += 4 + static_cast<size_t>(length);
    return body;
  }

  bool broken() const { return broken_; }

  // What the bytes not yet taken hold, were the stream to end now.
  enum class Rest { frames, partFrame, unreadable };
  Rest rest() const {
    if (broken_) return Rest::unreadable;
    for (size_t at = start_; at < end_;) {
      if (end_ - at < 4) return Rest::partFrame;
      const uint32_t length = lengthAt(at);
      if (length == 0 || length > limit_) return Rest::unreadable;
      if (end_ - at - 4 < length) return Rest::partFrame;
      at += 4 + static_cast<size_t>(length);
    }
    return Rest::frames;
  }

 private:
  // A buffer larger than this is let go of once it is empty.
  static constexpr size_t keptCapacity = 1u << 20;

  uint32_t lengthAt(size_t at) const {
    uint32_t length = 0;
    detail::Cursor cursor(std::string_view(buffer_.get() + at, 4));
    cursor.read(length);
    return length;
  }

  uint32_t limit_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0, start_ = 0, end_ = 0;
  bool broken_ = false;
};

}  // namespace engine_protocol
