#include "channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine_channel {
namespace {

// What one `readable` reads at most: enough for tens of thousands of small
// frames, little enough that the owner's loop turns between large ones.
constexpr size_t readBudget = 4u << 20;
// What a read asks for at the least; a frame known to be longer gets room
// for all of it at once.
constexpr size_t readChunk = 64u << 10;
// A buffer larger than this is let go of once it is empty, so one large
// frame does not keep its room for the life of the channel.
constexpr size_t keptCapacity = 1u << 20;

uint32_t lengthAt(const char* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

Channel::Channel(int fd, Loop& loop, uint32_t maxFrame, Clock::duration stallLimit, Clock::time_point (*now)())
    : fd_(fd), loop_(loop), maxFrame_(maxFrame), stallLimit_(stallLimit), now_(now) {
  loop_.watch(true, false);
}

bool Channel::send(std::string frame) {
  if (!open()) return false;
  // Only a frame the peer's reader would take is written: a mistake here
  // must not break the stream for every message after it.
  if (frame.size() < 5 || lengthAt(frame.data()) != frame.size() - 4 || frame.size() - 4 > maxFrame_) return false;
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
  // With bytes already waiting the socket is full, and the watch will say
  // when it is not.
  if (!watchingWrite_) flush();
  return true;
}

void Channel::flush() {
  const bool wasWaiting = watchingWrite_;
  bool took = false;
  while (open() && waiting() > 0) {
    const ssize_t wrote = ::send(fd_, out_.data() + outBegin_, waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote > 0) {
      outBegin_ += static_cast<size_t>(wrote);
      took = true;
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer is gone or the socket broke. What it sent before that is
    // still read, and may say more precisely how it ended.
    out_.clear();
    outBegin_ = 0;
    readable();
    finish(End::failed);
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
  if (open()) flush();
}

void Channel::rewatch() {
  if (!open()) return;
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
  if (waiting() == 0) return;
  const auto waited = now_() - lastTaken_;
  if (waited >= stallLimit_) return finish(End::stalled);
  reminding_ = true;
  loop_.remind(stallLimit_ - waited);
}

char* Channel::roomFor(size_t bytes) {
  const size_t held = inEnd_ - inBegin_;
  if (held == 0) {
    inBegin_ = inEnd_ = 0;
    if (inCapacity_ > keptCapacity) {
      in_.reset();
      inCapacity_ = 0;
    }
  }
  if (inCapacity_ - inEnd_ >= bytes) return in_.get() + inEnd_;
  if (inCapacity_ - held >= bytes && inBegin_ > 0) {
    std::memmove(in_.get(), in_.get() + inBegin_, held);
  } else {
    const size_t capacity = std::max(held + bytes, inCapacity_ * 2);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    if (held > 0) std::memcpy(larger.get(), in_.get() + inBegin_, held);
    in_ = std::move(larger);
    inCapacity_ = capacity;
  }
  inBegin_ = 0;
  inEnd_ = held;
  return in_.get() + inEnd_;
}

void Channel::readable() {
  size_t read = 0;
  while (open() && read < readBudget) {
    // A frame whose length is known gets room for the whole of it.
    size_t want = readChunk;
    const size_t held = inEnd_ - inBegin_;
    if (held >= 4) {
      const uint32_t length = lengthAt(in_.get() + inBegin_);
      if (length <= maxFrame_ && held < 4 + static_cast<size_t>(length)) want = std::max(want, 4 + static_cast<size_t>(length) - held);
    }
    char* room = roomFor(want);
    const size_t ask = std::min(inCapacity_ - inEnd_, readBudget - read);
    const ssize_t got = ::recv(fd_, room, ask, MSG_DONTWAIT);
    if (got > 0) {
      inEnd_ += static_cast<size_t>(got);
      read += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0) return finish(End::failed);
    // The stream ended: between frames, inside one, or after a length no
    // reader could follow.
    size_t at = inBegin_;
    while (inEnd_ - at >= 4) {
      const uint32_t length = lengthAt(in_.get() + at);
      if (length == 0 || length > maxFrame_) return finish(End::malformed);
      if (inEnd_ - at - 4 < length) break;
      at += 4 + static_cast<size_t>(length);
    }
    return finish(at == inEnd_ ? End::closed : End::cutShort);
  }
}

std::optional<std::string_view> Channel::next() {
  if (broken_) return std::nullopt;
  const size_t held = inEnd_ - inBegin_;
  if (held < 4) return std::nullopt;
  const char* at = in_.get() + inBegin_;
  const uint32_t length = lengthAt(at);
  if (length == 0 || length > maxFrame_) {
    // Nothing after this can be told apart, frames included.
    broken_ = true;
    finish(End::malformed);
    return std::nullopt;
  }
  if (held - 4 < length) return std::nullopt;
  inBegin_ += 4 + static_cast<size_t>(length);
  return std::string_view(at + 4, length);
}

void Channel::finish(End why) {
  if (!open()) return;
  end_ = why;
  std::string().swap(out_);
  outBegin_ = 0;
  loop_.watch(false, false);
  if (reminding_) loop_.remind(std::nullopt);
  watchingWrite_ = reminding_ = false;
}

}  // namespace engine_channel
