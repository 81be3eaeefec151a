// One end of the stream between the addon and its engine helper, the same
// code on both sides. Frames go out through a buffer that is written until
// the socket would block and resumes when the socket drains; frames come in
// by reading until the socket would block and cutting the stream at each
// frame's length (the frame format is in protocol.h).
//
// The channel never blocks and never calls its owner back except through
// `Loop`, the little it needs of the owner's event loop (GLib in the helper,
// libuv in the addon): which readiness of the descriptor to report, and when
// to look at the clock. Frames are taken by the owner, one at a time, with
// `next`, so whatever a frame makes the owner do (even end the channel) is
// never done inside the channel's own loops.
//
// A peer that sends a stream the reader cannot follow, that closes the
// stream, or that takes none of the bytes waiting for it for longer than the
// stall limit ends the channel, once and for good; `end` says why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol.h"

namespace engine_channel {

using Clock = std::chrono::steady_clock;

// How long bytes may wait on a peer that takes none of them, on either
// end: as long as the host waits for any answer of the helper's.
constexpr auto stallLimit = std::chrono::seconds(20);

// What the channel asks of the event loop it lives in.
class Loop {
 public:
  virtual ~Loop() = default;
  // From now on report the descriptor readable (to `Channel::readable`)
  // and writable (to `Channel::writable`) as asked. Called only when the
  // wish changes; both false once the channel has ended.
  virtual void watch(bool readable, bool writable) = 0;
  // Call `Channel::tick` once `after` has passed; none: no call is wanted
  // any more. A later request replaces an earlier one.
  virtual void remind(std::optional<Clock::duration> after) = 0;
};

// Why a channel ended.
enum class End {
  open,       // it has not
  closed,     // the peer closed the stream between two frames
  cutShort,   // the peer closed the stream inside a frame
  malformed,  // a frame's length was zero or over the limit: the stream cannot be followed
  failed,     // the socket failed
  stalled,    // bytes waited longer than the stall limit and the peer took none
};

class Channel {
 public:
  // `fd` is a connected, non-blocking stream socket, which stays the
  // owner's to close (after the loop has stopped watching it).
  // `maxFrame` bounds a frame's length; `stallLimit` is how long bytes may
  // wait for a peer that takes none of them. `now` is the clock, a test's
  // own in the unit tests.
  Channel(int fd, Loop& loop, Clock::duration stallLimit, uint32_t maxFrame = engine_protocol::maxFrame,
          Clock::time_point (*now)() = &Clock::now);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues one whole frame (length included) and writes what the socket
  // takes now, the rest once it drains. False, and nothing queued, once the
  // channel has ended.
  bool send(std::string frame);
  // The same, without writing yet: the owner calls `writable` once it has
  // queued what it has to send now, so that many small frames go out in
  // one write (and wake the peer once).
  bool queue(std::string frame);

  // The descriptor is readable: reads until the socket would block (or a
  // few megabytes were read, so that a fast peer cannot hold the owner's
  // loop; the watch reports the rest).
  void readable();
  // The descriptor is writable, or the owner has queued frames: writes
  // until the socket would block.
  void writable();
  // The reminder asked for has come: ends a channel whose peer has taken
  // nothing for the stall limit, else asks to be reminded when it next
  // could; ends one whose socket failed to write, after reading what the
  // peer sent before.
  void tick();

  // The next whole frame's body (its kind byte and fields), or none when
  // the rest has not arrived or the channel ended before it. The view
  // holds until the next call of `readable` or `tick` (`send` and
  // `writable` never read). Frames that arrived before the channel ended
  // are still given.
  std::optional<std::string_view> next();

  End end() const { return end_; }
  bool open() const { return end_ == End::open; }
  // Bytes queued and not yet taken by the socket.
  size_t waiting() const { return out_.size() - outBegin_; }

 private:
  void finish(End why);
  void flush();
  void rewatch();

  int fd_;
  Loop& loop_;
  Clock::duration stallLimit_;
  uint32_t maxFrame_;
  Clock::time_point (*now_)();
  // What waits to be written: `out_` from `outBegin_` on.
  std::string out_;
  size_t outBegin_ = 0;
  engine_protocol::FrameReader in_;
  Clock::time_point lastTaken_{};  // when the peer last took a byte, or the wait began
  bool watchingWrite_ = false;
  bool reminding_ = false;
  bool writeFailed_ = false;  // the end is found on the next tick
  End end_ = End::open;
};

}  // namespace engine_channel
