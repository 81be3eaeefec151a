/*
 * Runs two waits on one loop timer, 2 seconds before the next ping and 10 for its answer, with
 * waiting_ telling tick() which one ran out.
 */
#include "engine_liveness.h"

namespace engine_proxy {

Liveness::Liveness(player_platform::HostLoop& loop, std::function<void(uint32_t)> ping, std::function<void()> overdue)
    : ping_(std::move(ping)), overdue_(std::move(overdue)) {
  timer_ = loop.timer([this] { tick(); });
  if (timer_) timer_->start(livenessPace);
}

void Liveness::answered(uint32_t sequence) {
  if (!waiting_ || sequence != sequence_) return;
  waiting_ = false;
  timer_->start(livenessPace);
}

void Liveness::tick() {
  if (waiting_) {
    // Last: the owner may end the helper, and this with it.
    const std::function<void()> overdue = overdue_;
    // Calling the copy keeps the running function alive even if this object is destroyed
    // meanwhile.
    overdue();
    return;
  }
  if (++sequence_ == 0) ++sequence_;
  waiting_ = true;
  timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(livenessLimit));
  ping_(sequence_);
}

}  // namespace engine_proxy
