// The channel between the addon and its engine helper: length-prefixed
// frames over a stream socket, each one message of a fixed shape.
//
// A frame is a 4-byte little-endian length (of what follows), one byte
// naming the message, then the message's fields in the order its schema
// gives: u a 32-bit unsigned number, d a double, b a boolean byte (0 or 1),
// s a string (u length, then the bytes), o an optional string (b present,
// then s when present), l a list of strings (u count, then each s). A frame
// that is too long or empty, a field that runs past the frame, a boolean
// byte other than 0 or 1, bytes left over, or a kind with no schema is
// malformed, and the reader refuses the whole message.
//
// Both sides include this header; it needs only the C++ library.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine_protocol {

// A snapshot of a large view is the biggest message; nothing else nears it.
constexpr uint32_t maxFrame = 64u << 20;

enum class Kind : uint8_t {
  // From the addon to the helper.
  openWindow = 1,    // u window, u width, u height
  closeWindow,       // u window
  createView,        // u view, b mediaNeedsGesture, b tabFocusesLinks, o applicationName,
                     // s handlerWorld, s handlerName, s scriptSource, b atStart, b mainFrameOnly, s scriptWorld
  placeView,         // u view, u window (0: in no window), d x, d y, d width, d height
  lookView,          // u view, d opacity, b passThrough
  load,              // u view, s html, s baseURL
  stop,              // u view
  suspend,           // u view, b suspended
  evaluate,          // u view, u request (0: no answer wanted), o world, s source
  removeHandler,     // u view, s world, s name
  delegates,         // u view, b on
  snapshot,          // u view, u request
  terminate,         // u view
  describe,          // u view, u request
  allowCertificate,  // s host, s pem
  destroyView,       // u view
  answer,            // u request, u value
  answerText,        // u request, o text
  answerFiles,       // u request, b chosen, l paths

  // From the helper to the addon.
  windowOpened = 64,  // u window, u xid (0: it could not be made)
  message,            // u view, b mainFrame, u body (0 dictionary, 1 string, 2 other), o event, o url, s text
  finished,           // u view
  terminated,         // u view
  navigation,         // u view, u request, b linkActivated, u target (0 none, 1 main, 2 sub), s url
  newWindow,          // u view
  capture,            // u view, u request
  filePanel,          // u view, u request, b multiple
  dialog,             // u view, u request, u type (0 alert, 1 confirm, 2 prompt), s message, o defaultText
  evaluated,          // u request, b ok, o json (absent: undefined), s error
  snapshotTaken,      // u request, b ok, s png or error
  described,          // u request, s json
};

// The fields of each kind, one letter per field; null for a kind with none.
constexpr const char* schemaOf(Kind kind) {
  switch (kind) {
    case Kind::openWindow: return "uuu";
    case Kind::closeWindow: return "u";
    case Kind::createView: return "ubbosssbbs";
    case Kind::placeView: return "uudddd";
    case Kind::lookView: return "udb";
    case Kind::load: return "uss";
    case Kind::stop: return "u";
    case Kind::suspend: return "ub";
    case Kind::evaluate: return "uuos";
    case Kind::removeHandler: return "uss";
    case Kind::delegates: return "ub";
    case Kind::snapshot: return "uu";
    case Kind::terminate: return "u";
    case Kind::describe: return "uu";
    case Kind::allowCertificate: return "ss";
    case Kind::destroyView: return "u";
    case Kind::answer: return "uu";
    case Kind::answerText: return "uo";
    case Kind::answerFiles: return "ubl";
    case Kind::windowOpened: return "uu";
    case Kind::message: return "ubuoos";
    case Kind::finished: return "u";
    case Kind::terminated: return "u";
    case Kind::navigation: return "uubus";
    case Kind::newWindow: return "u";
    case Kind::capture: return "uu";
    case Kind::filePanel: return "uub";
    case Kind::dialog: return "uuuso";
    case Kind::evaluated: return "ubos";
    case Kind::snapshotTaken: return "ubs";
    case Kind::described: return "us";
  }
  return nullptr;
}

using Field = std::variant<uint32_t, double, bool, std::string, std::optional<std::string>, std::vector<std::string>>;

// One message: its kind and its fields, in schema order and of the schema's
// types (the reader and the writer both hold to it).
struct Message {
  Kind kind{};
  std::vector<Field> fields;

  uint32_t u(size_t i) const { return std::get<uint32_t>(fields.at(i)); }
  double d(size_t i) const { return std::get<double>(fields.at(i)); }
  bool b(size_t i) const { return std::get<bool>(fields.at(i)); }
  const std::string& s(size_t i) const { return std::get<std::string>(fields.at(i)); }
  const std::optional<std::string>& o(size_t i) const { return std::get<std::optional<std::string>>(fields.at(i)); }
  const std::vector<std::string>& l(size_t i) const { return std::get<std::vector<std::string>>(fields.at(i)); }
};

namespace detail {

inline void putU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline void putString(std::string& out, std::string_view text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}
  bool u32(uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    return true;
  }
  bool f64(double& value) {
    if (rest_.size() < 8) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    std::memcpy(&value, &bits, sizeof value);
    rest_.remove_prefix(8);
    return true;
  }
  bool boolean(bool& value) {
    if (rest_.empty()) return false;
    const auto byte = static_cast<unsigned char>(rest_[0]);
    if (byte > 1) return false;
    value = byte == 1;
    rest_.remove_prefix(1);
    return true;
  }
  bool string(std::string& value) {
    uint32_t length = 0;
    if (!u32(length) || rest_.size() < length) return false;
    value.assign(rest_.data(), length);
    rest_.remove_prefix(length);
    return true;
  }
  bool empty() const { return rest_.empty(); }
  size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace detail

// The frame of one message; empty when the fields do not match the kind's
// schema, so a mistake on the sending side never reaches the wire.
inline std::string encode(const Message& message) {
  const char* schema = schemaOf(message.kind);
  if (schema == nullptr || std::strlen(schema) != message.fields.size()) return {};
  std::string body;
  body.push_back(static_cast<char>(message.kind));
  for (size_t i = 0; schema[i] != '\0'; ++i) {
    const Field& field = message.fields[i];
    switch (schema[i]) {
      case 'u':
        if (!std::holds_alternative<uint32_t>(field)) return {};
        detail::putU32(body, std::get<uint32_t>(field));
        break;
      case 'd': {
        if (!std::holds_alternative<double>(field)) return {};
        uint64_t bits = 0;
        const double value = std::get<double>(field);
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 64; shift += 8) body.push_back(static_cast<char>((bits >> shift) & 0xff));
        break;
      }
      case 'b':
        if (!std::holds_alternative<bool>(field)) return {};
        body.push_back(std::get<bool>(field) ? 1 : 0);
        break;
      case 's':
        if (!std::holds_alternative<std::string>(field)) return {};
        detail::putString(body, std::get<std::string>(field));
        break;
      case 'o': {
        if (!std::holds_alternative<std::optional<std::string>>(field)) return {};
        const auto& text = std::get<std::optional<std::string>>(field);
        body.push_back(text ? 1 : 0);
        if (text) detail::putString(body, *text);
        break;
      }
      case 'l': {
        if (!std::holds_alternative<std::vector<std::string>>(field)) return {};
        const auto& list = std::get<std::vector<std::string>>(field);
        detail::putU32(body, static_cast<uint32_t>(list.size()));
        for (const auto& item : list) detail::putString(body, item);
        break;
      }
      default: return {};
    }
  }
  if (body.size() > maxFrame) return {};
  std::string frame;
  frame.reserve(body.size() + 4);
  detail::putU32(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  return frame;
}

// One frame's body (the kind byte and the fields) read against its schema:
// none when it is malformed in any way.
inline std::optional<Message> decode(std::string_view body) {
  if (body.empty()) return std::nullopt;
  Message message;
  message.kind = static_cast<Kind>(static_cast<unsigned char>(body[0]));
  const char* schema = schemaOf(message.kind);
  if (schema == nullptr) return std::nullopt;
  detail::Cursor cursor(body.substr(1));
  for (size_t i = 0; schema[i] != '\0'; ++i) {
    switch (schema[i]) {
      case 'u': {
        uint32_t value = 0;
        if (!cursor.u32(value)) return std::nullopt;
        message.fields.emplace_back(value);
        break;
      }
      case 'd': {
        double value = 0;
        if (!cursor.f64(value)) return std::nullopt;
        message.fields.emplace_back(value);
        break;
      }
      case 'b': {
        bool value = false;
        if (!cursor.boolean(value)) return std::nullopt;
        message.fields.emplace_back(value);
        break;
      }
      case 's': {
        std::string value;
        if (!cursor.string(value)) return std::nullopt;
        message.fields.emplace_back(std::move(value));
        break;
      }
      case 'o': {
        bool present = false;
        if (!cursor.boolean(present)) return std::nullopt;
        std::optional<std::string> value;
        if (present) {
          std::string text;
          if (!cursor.string(text)) return std::nullopt;
          value = std::move(text);
        }
        message.fields.emplace_back(std::move(value));
        break;
      }
      case 'l': {
        uint32_t count = 0;
        if (!cursor.u32(count)) return std::nullopt;
        // Each item takes at least its 4-byte length: a count the frame
        // cannot hold is refused before anything is reserved for it.
        if (count > cursor.left() / 4) return std::nullopt;
        std::vector<std::string> list;
        list.reserve(count);
        for (uint32_t n = 0; n < count; ++n) {
          std::string text;
          if (!cursor.string(text)) return std::nullopt;
          list.push_back(std::move(text));
        }
        message.fields.emplace_back(std::move(list));
        break;
      }
      default: return std::nullopt;
    }
  }
  if (!cursor.empty()) return std::nullopt;
  return message;
}

// Cuts a byte stream into frame bodies. Once a length is out of range the
// stream can no longer be followed, and the reader says so for good.
class FrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next whole frame's body, or none when more bytes are needed or the
  // stream is broken.
  std::optional<std::string> next() {
    if (broken_ || buffer_.size() - start_ < 4) return std::nullopt;
    uint32_t length = 0;
    detail::Cursor cursor(std::string_view(buffer_).substr(start_, 4));
    cursor.u32(length);
    if (length == 0 || length > maxFrame) {
      broken_ = true;
      return std::nullopt;
    }
    if (buffer_.size() - start_ - 4 < length) return std::nullopt;
    std::string body = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    // What was read is dropped once it is most of the buffer, so the copy
    // stays proportional to what is kept.
    if (start_ > buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return body;
  }

  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

// A message made of its kind and fields, for the senders' brevity.
template <class... Fields>
std::string frame(Kind kind, Fields&&... fields) {
  Message message{kind, {}};
  (message.fields.emplace_back(std::forward<Fields>(fields)), ...);
  return encode(message);
}

}  // namespace engine_protocol
