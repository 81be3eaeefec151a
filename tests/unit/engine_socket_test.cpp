// The proxy's end of the channel on a host loop of the test's own: what the
// helper sends reaches `next` in order and the owner is told, the end comes
// once on a later turn, a wait for one answer keeps the others, and a loop
// that cannot watch the socket or keep its clock is reported, not served
// half.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine_socket.h"

namespace {

namespace wire = engine_protocol;
using player_platform::HostLoop;

class FakeLoop final : public HostLoop {
 public:
  class FakeWatch final : public Watch {
   public:
    explicit FakeWatch(FakeLoop& loop) : loop_(loop) {}
    ~FakeWatch() override { loop_.watching = false; }
    void want(bool readable, bool writable) override {
      loop_.readable = readable;
      loop_.writable = writable;
    }

   private:
    FakeLoop& loop_;
  };
  class FakeTimer final : public Timer {
   public:
    explicit FakeTimer(FakeLoop& loop) : loop_(loop) {}
    void start(std::chrono::milliseconds after) override { loop_.due = after; }
    void stop() override { loop_.due.reset(); }

   private:
    FakeLoop& loop_;
  };

  std::unique_ptr<Watch> watch(int fd, std::function<void(bool, bool, bool)> ready) override {
    if (!canWatch) return nullptr;
    this->fd = fd;
    this->ready = std::move(ready);
    watching = true;
    return std::make_unique<FakeWatch>(*this);
  }
  void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
  std::unique_ptr<Timer> timer(std::function<void()>) override {
    if (!canTime) return nullptr;
    return std::make_unique<FakeTimer>(*this);
  }

  // What is ready is reported; false when nothing is.
  bool report() {
    if (!watching || (!readable && !writable)) return false;
    pollfd polled{fd, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
    if (::poll(&polled, 1, 0) <= 0) return false;
    ready((polled.revents & (POLLIN | POLLHUP | POLLERR)) != 0, (polled.revents & POLLOUT) != 0, false);
    return true;
  }
  // What was posted runs; false when nothing was.
  bool runPosted() {
    std::deque<std::function<void()>> now;
    now.swap(posted);
    for (auto& work : now) work();
    return !now.empty();
  }
  // One turn of both.
  bool turn() {
    const bool reported = report();
    return runPosted() || reported;
  }

  bool canWatch = true, canTime = true;
  int fd = -1;
  std::function<void(bool, bool, bool)> ready;
  bool watching = false, readable = false, writable = false;
  std::optional<std::chrono::milliseconds> due;
  std::deque<std::function<void()>> posted;
};

struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    if (fds[1] >= 0) close(fds[1]);
  }
  // The helper's side writes these bytes (they fit the socket's buffer).
  void helperSends(const std::string& bytes) const {
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  int fds[2] = {-1, -1};  // the first is the socket's own, closed with it
};

TEST(EngineSocket, WhatTheHelperSentArrivesInOrderAndItsEndIsToldOnceOnALaterTurn) {
  Pair pair;
  FakeLoop loop;
  int told = 0;
  engine_proxy::Socket socket(loop, pair.fds[0], [&] { ++told; });
  ASSERT_TRUE(socket.watched());
  EXPECT_TRUE(loop.readable);
  EXPECT_FALSE(loop.writable);

  pair.helperSends(wire::encode(wire::Finished{3}) + std::string("\x05\0\0\0\xc8zzzz", 9) +
                   wire::encode(wire::Described{.request = 9, .json = "{}"}));
  while (told == 0 && loop.turn()) {
  }
  ASSERT_EQ(told, 1);
  auto first = socket.next();
  auto second = socket.next();
  ASSERT_TRUE(first && std::holds_alternative<wire::Finished>(*first));
  EXPECT_EQ(std::get<wire::Finished>(*first).view, 3u);
  ASSERT_TRUE(second && std::holds_alternative<wire::Described>(*second)) << "the record no reader takes was dropped";
  EXPECT_EQ(std::get<wire::Described>(*second).request, 9u);
  EXPECT_FALSE(socket.next());
  EXPECT_FALSE(socket.ended());

  // The helper's last frame, then its end: the frame still arrives, and
  // the end is told on a turn of its own.
  pair.helperSends(wire::encode(wire::Finished{4}));
  close(pair.fds[1]);
  pair.fds[1] = -1;
  while (!socket.ended() && loop.report()) {
  }
  ASSERT_TRUE(socket.ended());
  EXPECT_EQ(told, 1) << "the end is not told inside the call that found it";
  while (loop.turn()) {
  }
  EXPECT_EQ(told, 2) << "the end is told once, on a later turn";
  auto last = socket.next();
  ASSERT_TRUE(last && std::holds_alternative<wire::Finished>(*last));
  EXPECT_EQ(std::get<wire::Finished>(*last).view, 4u);
  EXPECT_FALSE(loop.readable) << "an ended socket is no longer watched";
}

TEST(EngineSocket, AWaitForOneAnswerKeepsWhatCameMeanwhileInOrder) {
  Pair pair;
  FakeLoop loop;
  int told = 0;
  engine_proxy::Socket socket(loop, pair.fds[0], [&] { ++told; });
  pair.helperSends(wire::encode(wire::Finished{1}) + wire::encode(wire::Described{.request = 5, .json = "[1]"}) +
                   wire::encode(wire::Finished{2}));
  auto answer = socket.exchange(wire::encode(wire::Describe{.view = 1, .request = 5}),
                                [](const wire::Message& m) {
                                  auto* described = std::get_if<wire::Described>(&m);
                                  return described != nullptr && described->request == 5;
                                },
                                std::chrono::seconds(20));
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<wire::Described>(*answer).json, "[1]");
  // The request reached the helper's side whole.
  wire::FrameReader reader;
  char bytes[256];
  const ssize_t got = recv(pair.fds[1], bytes, sizeof bytes, MSG_DONTWAIT);
  ASSERT_GT(got, 0);
  reader.feed(std::string_view(bytes, static_cast<size_t>(got)));
  auto body = reader.next();
  ASSERT_TRUE(body);
  auto request = wire::decode(*body);
  ASSERT_TRUE(request && std::holds_alternative<wire::Describe>(*request));
  EXPECT_EQ(std::get<wire::Describe>(*request).request, 5u);

  while (told == 0 && loop.turn()) {
  }
  EXPECT_EQ(told, 1) << "the owner hears of what waits";
  for (uint32_t view : {1u, 2u}) {
    auto message = socket.next();
    ASSERT_TRUE(message && std::holds_alternative<wire::Finished>(*message));
    EXPECT_EQ(std::get<wire::Finished>(*message).view, view);
  }
  EXPECT_FALSE(socket.ended());
}

TEST(EngineSocket, ALoopThatCannotWatchOrKeepTimeIsReportedAndNotServed) {
  for (const bool watch : {false, true}) {
    Pair pair;
    FakeLoop loop;
    loop.canWatch = watch;
    loop.canTime = !watch;
    engine_proxy::Socket socket(loop, pair.fds[0], [] {});
    EXPECT_FALSE(socket.watched()) << (watch ? "no timer" : "no watch");
    EXPECT_FALSE(loop.watching);
  }
}

}  // namespace
