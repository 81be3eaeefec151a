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

// A libuv handle with its callback, owned by a watch or a timer of the
// backends', and outliving it until libuv has closed the handle: the
// callback that destroys the owner may be running.
template <class Handle, class Callback>
struct Held {
  Handle handle;
  Callback callback;
  int events = 0;
  bool closing = false;

  // A handle made by `init` and unreferenced (nothing of the backends'
  // keeps the host's loop alive), or none.
  template <class Init>
  static Held* make(Init init, Callback callback) {
    auto* held = new Held{};
    held->callback = std::move(callback);
    if (init(&held->handle) != 0) {
      delete held;
      return nullptr;
    }
    held->handle.data = held;
    uv_unref(reinterpret_cast<uv_handle_t*>(&held->handle));
    return held;
  }
  static Held* of(Handle* handle) { return static_cast<Held*>(handle->data); }
  static void close(Held* held) {
    if (held == nullptr) return;
    held->closing = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&held->handle), [](uv_handle_t* handle) { delete static_cast<Held*>(handle->data); });
  }
};

using Poll = Held<uv_poll_t, std::function<void(bool, bool, bool)>>;
using Clock = Held<uv_timer_t, std::function<void()>>;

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
  auto* poll = Poll::of(handle);
  if (poll->closing) return;
  sheltered([&] { poll->callback((events & UV_READABLE) != 0, (events & UV_WRITABLE) != 0, status < 0); });
}

class UvWatch final : public HostLoop::Watch {
 public:
  UvWatch(uv_loop_t* loop, int fd, std::function<void(bool, bool, bool)> ready)
      : poll_(Poll::make([&](uv_poll_t* handle) { return uv_poll_init(loop, handle, fd); }, std::move(ready))) {}
  ~UvWatch() override {
    if (poll_ != nullptr) uv_poll_stop(&poll_->handle);
    Poll::close(poll_);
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

class UvTimer final : public HostLoop::Timer {
 public:
  UvTimer(uv_loop_t* loop, std::function<void()> due)
      : clock_(Clock::make([&](uv_timer_t* handle) { return uv_timer_init(loop, handle); }, std::move(due))) {}
  ~UvTimer() override {
    if (clock_ != nullptr) uv_timer_stop(&clock_->handle);
    Clock::close(clock_);
  }

  bool ok() const { return clock_ != nullptr; }

  void start(std::chrono::milliseconds after) override {
    if (clock_ == nullptr) return;
    uv_timer_start(
        &clock_->handle,
        [](uv_timer_t* handle) {
          auto* clock = Clock::of(handle);
          if (!clock->closing) sheltered(clock->callback);
        },
        static_cast<uint64_t>(std::max<std::chrono::milliseconds::rep>(after.count(), 0)), 0);
  }
  void stop() override {
    if (clock_ != nullptr) uv_timer_stop(&clock_->handle);
  }

 private:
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

  std::unique_ptr<Timer> timer(std::function<void()> due) override {
    auto timer = std::make_unique<UvTimer>(loop_, std::move(due));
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
