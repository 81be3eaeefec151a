#include "host_loop.h"

#include <uv.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "player_platform.h"

namespace {

using player_platform::HostLoop;

// A poll handle outlives its watch until libuv has closed it.
struct Poll {
  uv_poll_t handle;
  std::function<void(bool, bool, bool)> ready;
  int events = 0;
  bool closing = false;
};

// No exception may leave a libuv callback: it would end the host. Memory
// running out inside one is the owner's to handle; what still escapes is
// dropped here, and the owner's own checks (the engine's liveness check)
// find what it left undone.
template <class Work>
void sheltered(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void polled(uv_poll_t* handle, int status, int events) {
  auto* poll = reinterpret_cast<Poll*>(handle);
  if (poll->closing) return;
  sheltered([&] { poll->ready((events & UV_READABLE) != 0, (events & UV_WRITABLE) != 0, status < 0); });
}

class UvWatch final : public HostLoop::Watch {
 public:
  UvWatch(uv_loop_t* loop, int fd, std::function<void(bool, bool, bool)> ready) : poll_(new Poll) {
    poll_->ready = std::move(ready);
    if (uv_poll_init(loop, &poll_->handle, fd) != 0) {
      delete poll_;
      poll_ = nullptr;
      return;
    }
    // A channel that waits never keeps the host's loop alive.
    uv_unref(reinterpret_cast<uv_handle_t*>(&poll_->handle));
  }
  ~UvWatch() override {
    if (poll_ == nullptr) return;
    // The callback that destroys this watch may be running: the handle and
    // its callback go once libuv has closed it.
    poll_->closing = true;
    uv_poll_stop(&poll_->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&poll_->handle),
             [](uv_handle_t* handle) { delete reinterpret_cast<Poll*>(handle); });
  }

  bool ok() const { return poll_ != nullptr; }

  void want(bool readable, bool writable) override {
    if (poll_ == nullptr) return;
    const int events = (readable ? UV_READABLE : 0) | (writable ? UV_WRITABLE : 0);
    if (events == poll_->events) return;
    poll_->events = events;
    if (events == 0) uv_poll_stop(&poll_->handle);
    else uv_poll_start(&poll_->handle, events, polled);
  }

 private:
  Poll* poll_;
};

// Like a poll handle, a timer handle outlives its timer until libuv has
// closed it.
struct Clock {
  uv_timer_t handle;
  std::function<void()> tick;
  bool closing = false;
};

class UvTimer final : public HostLoop::Timer {
 public:
  UvTimer(uv_loop_t* loop, std::function<void()> tick) : clock_(new Clock) {
    clock_->tick = std::move(tick);
    if (uv_timer_init(loop, &clock_->handle) != 0) {
      delete clock_;
      clock_ = nullptr;
      return;
    }
    // A wait never keeps the host's loop alive.
    uv_unref(reinterpret_cast<uv_handle_t*>(&clock_->handle));
  }
  ~UvTimer() override {
    if (clock_ == nullptr) return;
    clock_->closing = true;
    uv_timer_stop(&clock_->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&clock_->handle),
             [](uv_handle_t* handle) { delete reinterpret_cast<Clock*>(handle); });
  }

  bool ok() const { return clock_ != nullptr; }

  void set(std::chrono::milliseconds after) override {
    if (clock_ == nullptr) return;
    uv_timer_start(&clock_->handle, passed, static_cast<uint64_t>(std::max<int64_t>(0, after.count())), 0);
  }
  void cancel() override {
    if (clock_ != nullptr) uv_timer_stop(&clock_->handle);
  }

 private:
  static void passed(uv_timer_t* handle) {
    auto* clock = reinterpret_cast<Clock*>(handle);
    if (clock->closing) return;
    sheltered([&] { clock->tick(); });
  }

  Clock* clock_;
};

class UvLoop final : public HostLoop {
 public:
  explicit UvLoop(uv_loop_t* loop) : loop_(loop) {}

  std::unique_ptr<Watch> watch(int fd, std::function<void(bool, bool, bool)> ready) override {
    auto watch = std::make_unique<UvWatch>(loop_, fd, std::move(ready));
    if (!watch->ok()) return nullptr;
    return watch;
  }

  std::unique_ptr<Timer> timer(std::function<void()> tick) override {
    if (closed_) return nullptr;
    auto timer = std::make_unique<UvTimer>(loop_, std::move(tick));
    if (!timer->ok()) return nullptr;
    return timer;
  }

  void post(std::function<void()> work) override {
    if (closed_) return;
    if (async_ == nullptr) {
      async_ = new uv_async_t;
      async_->data = this;
      uv_async_init(loop_, async_, [](uv_async_t* handle) { static_cast<UvLoop*>(handle->data)->runPosted(); });
      uv_unref(reinterpret_cast<uv_handle_t*>(async_));
    }
    posted_.push_back(std::move(work));
    uv_async_send(async_);
  }

  void close() {
    closed_ = true;
    posted_.clear();
    if (async_ == nullptr) return;
    uv_close(reinterpret_cast<uv_handle_t*>(async_), [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
    async_ = nullptr;
  }

  napi_async_cleanup_hook_handle cleanup = nullptr;

 private:
  // In the order posted; work posted meanwhile runs in the same turn.
  void runPosted() {
    while (!posted_.empty() && !closed_) {
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      sheltered(work);
    }
  }

  uv_loop_t* loop_;
  uv_async_t* async_ = nullptr;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
};

bool started = false;

}  // namespace

void startWebViewLoop(napi_env env) {
  if (started) return;
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) return;
  started = true;
  auto* host = new UvLoop(loop);
  player_platform::registerWebViews(*host);
  napi_add_async_cleanup_hook(
      env,
      [](napi_async_cleanup_hook_handle handle, void* data) {
        auto* host = static_cast<UvLoop*>(data);
        player_platform::closeWebViews();
        host->close();
        delete host;
        napi_remove_async_cleanup_hook(handle);
      },
      host, &host->cleanup);
}
