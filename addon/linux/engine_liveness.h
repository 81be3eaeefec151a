// Whether the helper still serves the host: a ping on the channel at a
// steady pace, each answered by the helper's loop as it reads it. A helper
// that leaves one unanswered for the limit is hung (stopped, deadlocked or
// spinning), whatever else it still sends or takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "player_platform.h"

namespace engine_proxy {

// Pings go every `pace` while answered; one unanswered for `limit` is a
// helper that has stopped: so one is found within pace + limit of stopping.
constexpr auto livenessPace = std::chrono::seconds(2);
constexpr auto livenessLimit = std::chrono::seconds(10);

class Liveness {
 public:
  // `ping` sends a ping with the number given; `overdue` runs (on the loop,
  // never inside a call of this class's owner) once a ping has waited for
  // the limit: it may read what has arrived and then ask `waiting` again.
  Liveness(player_platform::HostLoop& loop, std::function<void(uint32_t sequence)> ping,
           std::function<void()> overdue);
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  // False when the loop gave no clock: nothing can be checked then.
  bool running() const { return timer_ != nullptr; }

  // The helper's answer to a ping.
  void answered(uint32_t sequence);

  // Whether a ping is still unanswered.
  bool waiting() const { return waiting_; }

 private:
  void tick();

  std::function<void(uint32_t)> ping_;
  std::function<void()> overdue_;
  std::unique_ptr<player_platform::HostLoop::Timer> timer_;
  uint32_t sequence_ = 0;
  bool waiting_ = false;
};

}  // namespace engine_proxy
