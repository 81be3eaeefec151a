#include "channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace engine_channel {
namespace {

// What one `readable` reads at most: enough for tens of thousands of small
// frames, little enough that the owner's loop turns between large ones.
constexpr size_t readBudget = 4u << 20;
// What a read asks for at the least; a frame known to be longer gets room
// for all of it at once.
constexpr size_t readChunk = 64u << 10;
// An outgoing buffer larger than this is let go of once it is empty, so one
// large frame does not keep its room for the life of the channel.
constexpr size_t keptCapacity = 1u << 20;

std::optional<uint32_t> lengthOf(const std::string& frame) {
  uint32_t length = 0;
  engine_protocol::detail::Cursor cursor(frame);
  if (!cursor.read(length)) return std::nullopt;
  return length;
}

}  // namespace

Channel::Channel(int fd, Loop& loop, Clock::duration stallLimit, uint32_t maxFrame, Clock::time_point (*now)())
    : fd_(fd), loop_(loop), stallLimit_(stallLimit), maxFrame_(maxFrame), now_(now), in_(maxFrame) {
  loop_.watch(true, false);
}

bool Channel::send(std::string frame) {
  if (!queue(std::move(frame))) return false;
  // With bytes already waiting the socket is full, and the watch will say
  // when it is not.
  if (!watchingWrite_) flush();
  return true;
}

bool Channel::queue(std::string frame) {
  if (!open() || writeFailed_) return false;
  // Only a frame the peer's reader would take is written: a mistake here
  // must not break the stream for every message after it.
  const auto length = lengthOf(frame);
  if (!length || *length == 0 || *length > maxFrame_ || *length != frame.size() - 4) return false;
  if (waiting() == 0) {
    out_ = std::move(frame);
    outBegin_ = 0;
  } else {
    if (outBegin_ > out_.size() / 2) {
      out_.erase(0, outBegin_);
      outBegin_ = 0;
    }
    out_ += frame;
  }
  return true;
}

void Channel::flush() {
  const bool wasWaiting = watchingWrite_;
  bool took = false;
  while (waiting() > 0) {
    const ssize_t wrote = ::send(fd_, out_.data() + outBegin_, waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote > 0) {
      outBegin_ += static_cast<size_t>(wrote);
      took = true;
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer is gone or the socket broke. What the peer sent before that
    // is still to be read, and may say more precisely how it ended; that is
    // done on the loop's next turn, never inside the caller's send, whose
    // caller may be holding a frame just taken.
    std::string().swap(out_);
    outBegin_ = 0;
    writeFailed_ = true;
    if (watchingWrite_) {
      watchingWrite_ = false;
      loop_.watch(true, false);
    }
    reminding_ = true;
    loop_.remind(Clock::duration::zero());
    return;
  }
  if (waiting() == 0) {
    outBegin_ = 0;
    if (out_.capacity() > keptCapacity) std::string().swap(out_);
    else out_.clear();
  } else if (took || !wasWaiting) {
    lastTaken_ = now_();
  }
  rewatch();
}

void Channel::writable() {
  if (open() && !writeFailed_ && waiting() > 0) flush();
}

void Channel::rewatch() {
  const bool wanted = waiting() > 0;
  if (wanted != watchingWrite_) {
    watchingWrite_ = wanted;
    loop_.watch(true, wanted);
  }
  if (wanted && !reminding_) {
    reminding_ = true;
    loop_.remind(stallLimit_);
  } else if (!wanted && reminding_) {
    reminding_ = false;
    loop_.remind(std::nullopt);
  }
}

void Channel::tick() {
  if (!open()) return;
  reminding_ = false;
  if (writeFailed_) {
    readable();
    return finish(End::failed);
  }
  if (waiting() == 0) return;
  const auto waited = now_() - lastTaken_;
  if (waited >= stallLimit_) return finish(End::stalled);
  reminding_ = true;
  loop_.remind(stallLimit_ - waited);
}

void Channel::readable() {
  size_t read = 0;
  while (open() && read < readBudget) {
    const size_t want = std::max(readChunk, in_.missing());
    char* room = in_.room(want);
    const size_t ask = std::min(in_.roomLeft(), readBudget - read);
    const ssize_t got = ::recv(fd_, room, ask, MSG_DONTWAIT);
    if (got > 0) {
      in_.filled(static_cast<size_t>(got));
      read += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0) return finish(End::failed);
    // The stream ended: between frames, inside one, or after a length no
    // reader could follow.
    switch (in_.rest()) {
      case engine_protocol::FrameReader::Rest::frames: return finish(End::closed);
      case engine_protocol::FrameReader::Rest::partFrame: return finish(End::cutShort);
      case engine_protocol::FrameReader::Rest::unreadable: return finish(End::malformed);
    }
  }
}

std::optional<std::string_view> Channel::next() {
  auto body = in_.next();
  // Nothing after a length out of range can be told apart, frames included.
  if (!body && in_.broken()) finish(End::malformed);
  return body;
}

void Channel::finish(End why) {
  if (!open()) return;
  end_ = why;
  std::string().swap(out_);
  outBegin_ = 0;
  loop_.watch(false, false);
  if (reminding_) loop_.remind(std::nullopt);
  watchingWrite_ = reminding_ = writeFailed_ = false;
}

}  // namespace engine_channel
