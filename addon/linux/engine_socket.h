// The proxy's end of the channel to the engine helper: frames out, messages
// in, on the host's loop. Nothing else in the proxy touches the socket.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel.h"
#include "player_platform.h"
#include "protocol.h"

namespace engine_proxy {

class Socket {
 public:
  // Serves `fd` (made non-blocking here, and closed with the socket) on
  // `loop`. `ready` runs on a later turn whenever messages have arrived or
  // the socket has ended; the messages wait in `next` until taken.
  Socket(player_platform::HostLoop& loop, int fd, std::function<void()> ready);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Whether the host's loop watches the socket (false: it could not).
  bool watched() const;

  // Queues one frame; what the socket cannot take now goes out as it
  // drains, in order.
  void send(std::string frame);

  // Reads what has arrived, without waiting, whatever the host's loop has
  // not reported yet; it waits in `next`.
  void readNow();

  // The next message read, in arrival order; one that does not decode is
  // dropped.
  std::optional<engine_protocol::Message> next();

  // The helper is gone, its stream can no longer be followed, or a write
  // failed: nothing more is sent or read (what was read still waits in
  // `next`).
  bool ended() const { return ended_; }

  // Sends `frame` (none when empty) and waits on this thread, for at most
  // `limit`, for the message `wanted` accepts, which may already wait in
  // `next`; others wait there, in order. None when it does not come: the
  // socket has ended then.
  std::optional<engine_protocol::Message> exchange(std::string frame,
                                                   const std::function<bool(const engine_protocol::Message&)>& wanted,
                                                   std::chrono::milliseconds limit);

 private:
  class Wishes;
  void takeFrames();
  // Moves the channel one `step` (reading or writing); decodes what it
  // read. Each is false, with the socket ended, when memory ran out on the
  // way.
  bool moved(void (engine_channel::Channel::*step)());
  bool decoded();
  // The one guard both share.
  template <typename Step>
  bool survived(Step step);
  void end();
  void tell();
  void polled(bool readable, bool writable, bool failed);
  void reminded();
  // After the channel moved: what it read decoded, its end told.
  void settle();

  player_platform::HostLoop& loop_;
  int fd_;
  std::function<void()> ready_;
  std::unique_ptr<Wishes> wishes_;
  std::unique_ptr<engine_channel::Channel> channel_;
  std::deque<engine_protocol::Message> read_;
  bool ended_ = false;
  // Shared with callbacks already posted, which must not reach a socket
  // that is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace engine_proxy
