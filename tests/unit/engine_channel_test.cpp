// The channel both ends of the engine speak through, over a real socketpair
// driven by this thread: every frame size crosses both ways through small
// socket buffers and a slow reader, and every way a peer can fail (stop
// reading, close, break the stream, send what the reader refuses) ends the
// other end cleanly or is refused, never waited on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "protocol.h"

namespace {

using engine_channel::Channel;
using engine_channel::Clock;
using engine_channel::End;

constexpr auto stallLimit = std::chrono::seconds(20);

// The tests' clock, moved by hand.
Clock::time_point fakeNow{};
Clock::time_point fakeClock() { return fakeNow; }

class FakeLoop final : public engine_channel::Loop {
 public:
  void watch(bool r, bool w) override {
    readable = r;
    writable = w;
  }
  void remind(std::optional<Clock::duration> after) override { reminder = after; }

  bool readable = false, writable = false;
  std::optional<Clock::duration> reminder;
};

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// A body of `size` bytes that says which it is, so that a byte out of place
// shows.
std::string bodyOf(size_t size, uint32_t seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xff);
  return body;
}

std::string framed(const std::string& body) { return le32(static_cast<uint32_t>(body.size())) + body; }

struct Socketpair {
  Socketpair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  }
  ~Socketpair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Socket buffers as small as the kernel allows, so every large frame is
  // written in many pieces and waits on the peer many times.
  void shrink() {
    for (int fd : fds) {
      const int size = 1;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
  }
  void closeEnd(int i) {
    close(fds[i]);
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

// One end: a channel, its loop's wishes, and the bodies it was given.
struct Side {
  Side(int fd, uint32_t maxFrame = engine_protocol::maxFrame)
      : fd(fd), channel(std::make_unique<Channel>(fd, loop, stallLimit, maxFrame, &fakeClock)) {}
  void take() {
    while (auto body = channel->next()) {
      received += body->size();
      bodies.emplace_back(*body);
    }
  }
  int fd;
  FakeLoop loop;
  std::unique_ptr<Channel> channel;
  std::vector<std::string> bodies;
  size_t received = 0;
  int slowness = 1;  // reads on one turn of this many
};

// Turns the sides' loop until `done`: each turn polls what each loop asked
// for and hands on what is ready. Both ends are this thread's, so nothing
// ready while `done` is false can never end, and neither can turns on which
// readiness is reported and no byte moves (a watch that asks to write and
// writes nothing): both fail at once, counted in turns, not in time.
::testing::AssertionResult turn(std::vector<Side*> sides, const std::function<bool()>& done) {
  auto moved = [&] {
    size_t state = 0;
    for (Side* side : sides) state = state * 31 + side->channel->waiting() + side->received * 7 + side->bodies.size();
    return state;
  };
  size_t last = moved();
  for (long turns = 0, idle = 0; !done(); ++turns) {
    std::vector<pollfd> polled;
    for (Side* side : sides) {
      const short events = static_cast<short>((side->loop.readable ? POLLIN : 0) | (side->loop.writable ? POLLOUT : 0));
      polled.push_back({side->fd, events, 0});
    }
    const bool reminded = std::any_of(sides.begin(), sides.end(), [](Side* side) { return side->loop.reminder == Clock::duration::zero(); });
    if (::poll(polled.data(), polled.size(), 0) <= 0 && !reminded)
      return ::testing::AssertionFailure() << "stuck after " << turns << " turns";
    for (size_t i = 0; i < sides.size(); ++i) {
      Side& side = *sides[i];
      // A reminder asked for at once comes on this turn; the stall limit's
      // own, which the fake clock never reaches here, does not.
      if (side.loop.reminder == Clock::duration::zero()) {
        side.loop.reminder.reset();
        side.channel->tick();
      }
      const short got = polled[i].revents;
      if ((got & POLLOUT) != 0) side.channel->writable();
      if ((got & (POLLIN | POLLHUP | POLLERR)) != 0 && turns % side.slowness == 0) side.channel->readable();
      side.take();
    }
    const size_t now = moved();
    idle = now == last ? idle + 1 : 0;
    last = now;
    if (idle > 1000) return ::testing::AssertionFailure() << "nothing moved for " << idle << " turns, after " << turns;
  }
  return ::testing::AssertionSuccess();
}

TEST(EngineChannel, FramesOfEverySizeCrossBothWaysThroughASlowReader) {
  const std::vector<size_t> sizes = {1,      2,       3,         4,         5,       255,    4096,
                                     65535,  65536,   65537,     212992,    212993,  1u << 20,
                                     3,      8u << 20, engine_protocol::maxFrame, 1};
  Socketpair pair;
  pair.shrink();
  Side a(pair.fds[0]), b(pair.fds[1]);
  b.slowness = 3;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(a.channel->send(framed(bodyOf(sizes[i], static_cast<uint32_t>(i)))));
    ASSERT_TRUE(b.channel->send(framed(bodyOf(sizes[i], static_cast<uint32_t>(i + 100)))));
  }
  EXPECT_GT(a.channel->waiting(), 0u) << "the socket took it all: nothing waited on the peer";
  EXPECT_TRUE(a.loop.writable) << "bytes wait, and the loop is asked to say when they can go";
  // From here on nothing is sent: only the loop's turns move what waits.
  ASSERT_TRUE(turn({&a, &b}, [&] { return a.bodies.size() == sizes.size() && b.bodies.size() == sizes.size(); }));
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(b.bodies[i] == bodyOf(sizes[i], static_cast<uint32_t>(i))) << "frame " << i << " of " << sizes[i] << " bytes, a to b";
    EXPECT_TRUE(a.bodies[i] == bodyOf(sizes[i], static_cast<uint32_t>(i + 100))) << "frame " << i << ", b to a";
  }
  for (Side* side : {&a, &b}) {
    EXPECT_TRUE(side->channel->open());
    EXPECT_EQ(side->channel->waiting(), 0u);
    EXPECT_FALSE(side->loop.writable) << "nothing waits, so writability is no longer watched";
    EXPECT_TRUE(side->loop.readable);
    EXPECT_FALSE(side->loop.reminder) << "nothing waits, so no clock runs";
  }
}

TEST(EngineChannel, QueuedFramesWaitForTheOwnerAndThenGoOutInOrder) {
  Socketpair pair;
  Side a(pair.fds[0]), b(pair.fds[1]);
  std::vector<std::string> sent;
  for (uint32_t i = 0; i < 1000; ++i) {
    sent.push_back(bodyOf(1 + i % 40, i));
    ASSERT_TRUE(a.channel->queue(framed(sent.back())));
  }
  EXPECT_GT(a.channel->waiting(), 0u);
  char byte;
  EXPECT_EQ(recv(pair.fds[1], &byte, 1, MSG_PEEK | MSG_DONTWAIT), -1) << "nothing is written before the owner asks";
  // A frame sent meanwhile goes after them, not ahead.
  sent.push_back(bodyOf(7, 9999));
  ASSERT_TRUE(a.channel->send(framed(sent.back())));
  EXPECT_EQ(a.channel->waiting(), 0u) << "the socket took everything at once";
  a.channel->writable();  // nothing left to write: nothing happens
  ASSERT_TRUE(turn({&b}, [&] { return b.bodies.size() == sent.size(); }));
  EXPECT_EQ(b.bodies, sent);
  EXPECT_FALSE(a.loop.writable);
  EXPECT_FALSE(a.loop.reminder);
}

TEST(EngineChannel, AQueueLargerThanTheSocketHoldsDrainsAsThePeerReads) {
  Socketpair pair;
  pair.shrink();
  Side a(pair.fds[0]), b(pair.fds[1]);
  std::vector<std::string> sent;
  for (uint32_t i = 0; i < 200; ++i) {
    sent.push_back(bodyOf(5000 + i, i));
    ASSERT_TRUE(a.channel->queue(framed(sent.back())));
  }
  a.channel->writable();
  EXPECT_GT(a.channel->waiting(), 0u);
  EXPECT_TRUE(a.loop.writable) << "what the socket did not take waits for it to drain";
  ASSERT_TRUE(turn({&a, &b}, [&] { return b.bodies.size() == sent.size(); }));
  EXPECT_EQ(b.bodies, sent);
  EXPECT_EQ(a.channel->waiting(), 0u);
}

TEST(EngineChannel, APeerThatTakesNothingForTheStallLimitEndsTheChannel) {
  Socketpair pair;
  Side a(pair.fds[0]);
  fakeNow = Clock::time_point{} + std::chrono::hours(1);
  const std::string frame = framed(bodyOf(100000, 1));
  while (a.channel->waiting() < (1u << 20)) ASSERT_TRUE(a.channel->send(frame));
  ASSERT_TRUE(a.loop.reminder);
  EXPECT_EQ(*a.loop.reminder, stallLimit);
  // The reminder comes: a one-shot timer, spent as it fires.
  auto remind = [&] {
    a.loop.reminder.reset();
    a.channel->tick();
  };

  // Not yet: the channel asks to look again when the limit could be reached.
  fakeNow += stallLimit - std::chrono::milliseconds(5);
  remind();
  ASSERT_TRUE(a.channel->open());
  ASSERT_TRUE(a.loop.reminder);
  EXPECT_EQ(*a.loop.reminder, std::chrono::milliseconds(5));

  // The peer takes a little: the wait starts again from there.
  std::string sink(256u << 10, '\0');
  ASSERT_GT(recv(pair.fds[1], sink.data(), sink.size(), 0), 0);
  const size_t before = a.channel->waiting();
  a.channel->writable();
  ASSERT_LT(a.channel->waiting(), before);
  fakeNow += stallLimit - std::chrono::milliseconds(1);
  remind();
  ASSERT_TRUE(a.channel->open()) << "a peer that reads, however slowly, is not stalled";

  fakeNow += std::chrono::milliseconds(1);
  remind();
  EXPECT_EQ(a.channel->end(), End::stalled);
  EXPECT_FALSE(a.loop.readable);
  EXPECT_FALSE(a.loop.writable);
  EXPECT_FALSE(a.loop.reminder);
  EXPECT_EQ(a.channel->waiting(), 0u) << "what waited is let go of";
  EXPECT_FALSE(a.channel->send(frame)) << "an ended channel takes nothing more";
}

TEST(EngineChannel, HowThePeerEndsTheStreamIsToldApartAndWhatCameBeforeStillCounts) {
  const std::string a = bodyOf(10, 1), b = bodyOf(300000, 2);
  struct Case {
    const char* what;
    std::string bytes;
    bool closes;
    std::vector<std::string> bodies;
    End end;
  };
  const Case cases[] = {
      {"closed before anything", "", true, {}, End::closed},
      {"closed between frames", framed(a) + framed(b), true, {a, b}, End::closed},
      {"closed inside a length", framed(a) + le32(100).substr(0, 2), true, {a}, End::cutShort},
      {"closed inside a body", framed(a) + le32(100) + std::string(10, 'x'), true, {a}, End::cutShort},
      {"closed inside a large body", framed(b).substr(0, 250000), true, {}, End::cutShort},
      {"a length of zero", framed(a) + le32(0) + framed(b), false, {a}, End::malformed},
      {"a length over the limit", framed(a) + le32(engine_protocol::maxFrame + 1) + framed(b), false, {a}, End::malformed},
      {"a length over the limit, then closed", framed(a) + le32(0xffffffff), true, {a}, End::malformed},
  };
  for (const auto& c : cases) {
    Socketpair pair;
    Side side(pair.fds[0]);
    // The peer writes from a thread of its own, so the bytes can be more
    // than its socket holds.
    size_t at = 0;
    bool closed = false;
    auto peer = [&] {
      while (at < c.bytes.size()) {
        const ssize_t wrote = send(pair.fds[1], c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        at += static_cast<size_t>(wrote);
      }
      if (c.closes && !closed) {
        shutdown(pair.fds[1], SHUT_WR);
        closed = true;
      }
    };
    peer();
    const bool ok = turn({&side}, [&] {
      peer();
      return !side.channel->open() || (!c.closes && at == c.bytes.size() && side.bodies.size() >= c.bodies.size());
    });
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(side.bodies, c.bodies) << c.what;
    EXPECT_EQ(side.channel->end(), c.end) << c.what;
    EXPECT_FALSE(side.channel->next()) << c.what << ": nothing is given after the end";
    EXPECT_FALSE(side.loop.readable) << c.what << ": an ended channel is no longer watched";
  }
}

TEST(EngineChannel, APeerGoneWhileBytesAreWrittenEndsTheChannelAfterWhatItSent) {
  Socketpair pair;
  Side side(pair.fds[0]);
  const std::string last = bodyOf(50, 3);
  ASSERT_EQ(send(pair.fds[1], framed(last).data(), framed(last).size(), 0), static_cast<ssize_t>(framed(last).size()));
  pair.closeEnd(1);
  // Written before the channel has read anything: the write fails, and
  // nothing is read inside the send (its caller may hold a frame just
  // taken); the loop's next turn reads the peer's last frame and the end.
  EXPECT_TRUE(side.channel->send(framed(bodyOf(10, 4))));
  EXPECT_TRUE(side.bodies.empty());
  EXPECT_FALSE(side.channel->send(framed(bodyOf(10, 5)))) << "nothing more is queued on a socket that failed";
  ASSERT_TRUE(turn({&side}, [&] { return !side.channel->open(); }));
  EXPECT_EQ(side.bodies, std::vector<std::string>{last});
  EXPECT_EQ(side.channel->end(), End::closed);
  EXPECT_FALSE(side.loop.readable);
  EXPECT_FALSE(side.loop.reminder);
  EXPECT_FALSE(side.channel->send(framed(bodyOf(10, 6))));
}

TEST(EngineChannel, APeerThatStopsReadingButStaysIsEndedWhenTheWriteFails) {
  // The peer takes no more bytes and sends none: the failed write alone
  // ends the channel, on the next turn.
  Socketpair pair;
  Side side(pair.fds[0]);
  ASSERT_EQ(shutdown(pair.fds[1], SHUT_RD), 0);
  EXPECT_TRUE(side.channel->send(framed(bodyOf(10, 4))));
  ASSERT_TRUE(side.loop.reminder);
  EXPECT_EQ(*side.loop.reminder, Clock::duration::zero());
  side.loop.reminder.reset();
  side.channel->tick();
  side.take();
  EXPECT_TRUE(side.bodies.empty());
  EXPECT_EQ(side.channel->end(), End::failed);
  EXPECT_FALSE(side.loop.readable);
}

TEST(EngineChannel, AFrameThePeerWouldRefuseIsNeverWritten) {
  Socketpair pair;
  Side side(pair.fds[0], 16);
  struct Case {
    const char* what;
    std::string frame;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"a length alone", le32(0)},
      {"a length of zero", le32(0) + "x"},
      {"a length longer than the frame", le32(10) + "abc"},
      {"a length shorter than the frame", le32(1) + "abc"},
      {"a body over the limit", framed(std::string(17, 'x'))},
  };
  for (const auto& c : cases) EXPECT_FALSE(side.channel->send(c.frame)) << c.what;
  EXPECT_TRUE(side.channel->send(framed(std::string(16, 'y')))) << "the limit itself is allowed";
  EXPECT_TRUE(side.channel->open());
  std::string got(64, '\0');
  EXPECT_EQ(recv(pair.fds[1], got.data(), got.size(), 0), 20) << "only the good frame reached the wire";
}

TEST(EngineChannel, RecordsTheReaderRefusesAreDroppedAndTheStreamGoesOn) {
  using engine_protocol::Kind;
  const std::string good = engine_protocol::encode(engine_protocol::Finished{7});
  const std::string goodBody = good.substr(4);
  engine_protocol::ScriptMessage posted;
  posted.view = 5;
  posted.mainFrame = true;
  posted.body = engine_protocol::BodyKind::string;
  posted.text = "next";
  std::string badBoolean = engine_protocol::encode(posted).substr(4);
  badBoolean[5] = 2;
  std::string badEnumeration = engine_protocol::encode(posted).substr(4);
  badEnumeration[6] = 3;
  struct Case {
    const char* what;
    std::string body;
  };
  const Case bad[] = {
      {"an unknown kind", std::string(1, '\xc8') + goodBody.substr(1)},
      {"a kind of the other direction's numbering gap", std::string(1, '\x30') + goodBody.substr(1)},
      {"a record cut short", goodBody.substr(0, goodBody.size() - 1)},
      {"a record with bytes over", goodBody + "x"},
      {"a string longer than its record",
       std::string(1, static_cast<char>(Kind::load)) + le32(1) + le32(0x7fffffff) + "abc"},
      {"a boolean that is neither", badBoolean},
      {"a body kind out of range", badEnumeration},
  };
  std::string stream = good;
  for (const auto& c : bad) stream += framed(c.body) + good;
  Socketpair pair;
  Side side(pair.fds[0]);
  size_t at = 0;
  auto peer = [&] {
    while (at < stream.size()) {
      const ssize_t wrote = send(pair.fds[1], stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      at += static_cast<size_t>(wrote);
    }
  };
  ASSERT_TRUE(turn({&side}, [&] {
    peer();
    return side.bodies.size() == 1 + 2 * std::size(bad);
  }));
  for (size_t i = 0; i < side.bodies.size(); ++i) {
    auto decoded = engine_protocol::decode(side.bodies[i]);
    if (i % 2 == 1) {
      EXPECT_FALSE(decoded) << bad[i / 2].what;
      continue;
    }
    ASSERT_TRUE(decoded) << "the good record after " << (i == 0 ? "nothing" : bad[i / 2 - 1].what);
    ASSERT_TRUE(std::holds_alternative<engine_protocol::Finished>(*decoded));
    EXPECT_EQ(std::get<engine_protocol::Finished>(*decoded).view, 7u);
  }
  EXPECT_TRUE(side.channel->open()) << "a record refused is not a stream broken";
}

}  // namespace
