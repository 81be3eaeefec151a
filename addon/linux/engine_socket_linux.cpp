#include "engine_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace engine_proxy {

Socket::Socket(player_platform::HostLoop& loop, int fd, std::function<void()> ready)
    : loop_(loop), fd_(fd), ready_(std::move(ready)) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  watch_ = loop_.watch(fd_, [this](bool readable, bool writable, bool failed) { polled(readable, writable, failed); });
  want();
}

Socket::~Socket() {
  *alive_ = false;
  watch_.reset();
  if (fd_ >= 0) close(fd_);
}

void Socket::want() {
  if (watch_) watch_->want(!ended_, !ended_ && !outbox_.empty());
}

// The callback may end the helper, and this socket with it: it runs from a
// copy, and nothing of the socket is touched after it.
void Socket::tell() {
  const std::function<void()> ready = ready_;
  ready();
}

void Socket::end() {
  if (ended_) return;
  ended_ = true;
  want();
  // Told on a later turn, never inside the call that found it.
  loop_.post([alive = alive_, this] {
    if (*alive) tell();
  });
}

// Writes what the socket takes now; the rest waits for it to drain.
void Socket::flush() {
  while (!ended_ && !outbox_.empty()) {
    const ssize_t wrote = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
    if (wrote > 0) {
      outbox_.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return end();
  }
  want();
}

void Socket::send(std::string frame) {
  if (ended_ || frame.empty()) return;
  outbox_ += frame;
  flush();
}

// Reads what is there now; false when the helper is gone.
bool Socket::receive() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      inbox_.feed(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !inbox_.broken();
    return false;
  }
}

void Socket::takeFrames() {
  while (auto body = inbox_.next()) {
    // A message that does not decode is refused; the stream goes on.
    if (auto message = engine_protocol::decode(*body)) read_.push_back(std::move(*message));
  }
}

bool Socket::readAll() {
  try {
    const bool alive = receive();
    takeFrames();
    return alive && !inbox_.broken();
  } catch (const std::bad_alloc&) {
    // What did not fit is lost, and the stream cannot be followed past it.
  } catch (const std::length_error&) {
  }
  return false;
}

void Socket::readNow() {
  if (!ended_ && !readAll()) end();
}

std::optional<engine_protocol::Message> Socket::next() {
  if (read_.empty()) return std::nullopt;
  engine_protocol::Message message = std::move(read_.front());
  read_.pop_front();
  return message;
}

void Socket::polled(bool readable, bool writable, bool failed) {
  if (ended_) return;
  if (failed) return end();
  if (writable) flush();
  if (ended_ || !readable) return;
  // A stream that can no longer be followed is a helper that cannot be
  // served.
  if (!readAll()) return end();
  if (!read_.empty()) tell();
}

std::optional<engine_protocol::Message> Socket::exchange(
    std::string frame, const std::function<bool(const engine_protocol::Message&)>& wanted,
    std::chrono::milliseconds limit) {
  if (ended_) return std::nullopt;
  outbox_ += frame;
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
      want();
      return answer;
    }
    if (ended_ || inbox_.broken()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd_, static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if ((wait.revents & POLLOUT) != 0) {
      flush();
      if (ended_) break;
    }
    if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const bool alive = receive();
      // What arrived before the end still counts.
      takeFrames();
      if (!alive) break;
    }
  }
  end();
  return std::nullopt;
}

}  // namespace engine_proxy
