#include "engine_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace engine_proxy {

// The channel's wishes, kept in the host loop's watch and timer; also what
// a wait on this thread polls for.
class Socket::Wishes final : public engine_channel::Loop {
 public:
  void watch(bool readable, bool writable) override {
    this->readable = readable;
    this->writable = writable;
    if (descriptor) descriptor->want(readable, writable);
  }
  void remind(std::optional<engine_channel::Clock::duration> after) override {
    due.reset();
    if (after) due = engine_channel::Clock::now() + *after;
    if (!timer) return;
    if (after) timer->start(std::chrono::ceil<std::chrono::milliseconds>(*after));
    else timer->stop();
  }

  std::unique_ptr<player_platform::HostLoop::Watch> descriptor;
  std::unique_ptr<player_platform::HostLoop::Timer> timer;
  bool readable = false, writable = false;
  std::optional<engine_channel::Clock::time_point> due;
};

Socket::Socket(player_platform::HostLoop& loop, int fd, std::function<void()> ready)
    : loop_(loop), fd_(fd), ready_(std::move(ready)), wishes_(std::make_unique<Wishes>()) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  wishes_->descriptor = loop_.watch(fd_, [this](bool readable, bool writable, bool failed) { polled(readable, writable, failed); });
  wishes_->timer = loop_.timer([this] { reminded(); });
  channel_ = std::make_unique<engine_channel::Channel>(fd_, *wishes_, engine_channel::stallLimit);
  // Without a timer a peer that stops reading could hold the bytes for it
  // for good: such a socket is not served at all.
  if (!wishes_->timer) wishes_->descriptor.reset();
}

Socket::~Socket() {
  *alive_ = false;
  channel_.reset();
  wishes_.reset();
  if (fd_ >= 0) close(fd_);
}

bool Socket::watched() const { return wishes_->descriptor != nullptr; }

// The callback may end the helper, and this socket with it: it runs from a
// copy, and nothing of the socket is touched after it.
void Socket::tell() {
  const std::function<void()> ready = ready_;
  ready();
}

void Socket::end() {
  if (ended_) return;
  ended_ = true;
  // Told on a later turn, never inside the call that found it.
  loop_.post([alive = alive_, this] {
    if (*alive) tell();
  });
}

void Socket::send(std::string frame) {
  if (ended_) return;
  channel_->send(std::move(frame));
  // A write that failed is found on the channel's next reminder.
}

void Socket::takeFrames() {
  while (auto body = channel_->next()) {
    // A message that does not decode is refused; the stream goes on.
    if (auto message = engine_protocol::decode(*body)) read_.push_back(std::move(*message));
  }
}

std::optional<engine_protocol::Message> Socket::next() {
  if (read_.empty()) return std::nullopt;
  engine_protocol::Message message = std::move(read_.front());
  read_.pop_front();
  return message;
}

template <typename Step>
bool Socket::survived(Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    // What did not fit is lost, and the stream cannot be followed past it.
  } catch (const std::length_error&) {
  }
  end();
  return false;
}

bool Socket::moved(void (engine_channel::Channel::*step)()) {
  return survived([&] { (channel_.get()->*step)(); });
}

bool Socket::decoded() {
  return survived([this] { takeFrames(); });
}

void Socket::settle() {
  const size_t before = read_.size();
  if (!decoded()) return;
  // A helper gone, a stream that can no longer be followed, or one that
  // stopped reading: a helper that cannot be served.
  if (!channel_->open()) return end();
  if (read_.size() > before) tell();
}

void Socket::polled(bool readable, bool writable, bool failed) {
  if (ended_) return;
  if (failed) return end();
  if (writable && !moved(&engine_channel::Channel::writable)) return;
  if (readable && !moved(&engine_channel::Channel::readable)) return;
  settle();
}

void Socket::readNow() {
  if (ended_ || !moved(&engine_channel::Channel::readable) || !decoded()) return;
  if (!channel_->open()) end();
}

void Socket::reminded() {
  if (ended_) return;
  wishes_->due.reset();
  channel_->tick();
  settle();
}

std::optional<engine_protocol::Message> Socket::exchange(
    std::string frame, const std::function<bool(const engine_protocol::Message&)>& wanted,
    std::chrono::milliseconds limit) {
  if (ended_ || (!frame.empty() && !channel_->send(std::move(frame)))) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The answer may have come before the wait began, when nothing was
    // sent for it.
    for (auto it = read_.begin(); it != read_.end(); ++it) {
      if (!wanted(*it)) continue;
      engine_protocol::Message answer = std::move(*it);
      read_.erase(it);
      if (!read_.empty()) loop_.post([alive = alive_, this] {
        if (*alive && !read_.empty()) tell();
      });
      return answer;
    }
    if (!channel_->open()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // The host's loop is not turning: the channel's reminder is kept here.
    auto until = deadline;
    if (wishes_->due && *wishes_->due < until) until = *wishes_->due;
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd wait{fd_, static_cast<short>((wishes_->readable ? POLLIN : 0) | (wishes_->writable ? POLLOUT : 0)), 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if ((wait.revents & POLLOUT) != 0) channel_->writable();
    if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) channel_->readable();
    if (wishes_->due && std::chrono::steady_clock::now() >= *wishes_->due) {
      wishes_->due.reset();
      channel_->tick();
    }
    // What arrived before the end still counts.
    takeFrames();
  }
  end();
  return std::nullopt;
}

}  // namespace engine_proxy
