#include "host_loop.h"

#include <uv.h>

#include <deque>
#include <functional>
#include <memory>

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

void polled(uv_poll_t* handle, int status, int events) {
  auto* poll = reinterpret_cast<Poll*>(handle);
  if (poll->closing) return;
  poll->ready((events & UV_READABLE) != 0, (events & UV_WRITABLE) != 0, status < 0);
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

class UvLoop final : public HostLoop {
 public:
  explicit UvLoop(uv_loop_t* loop) : loop_(loop) {}

  std::unique_ptr<Watch> watch(int fd, std::function<void(bool, bool, bool)> ready) override {
    auto watch = std::make_unique<UvWatch>(loop_, fd, std::move(ready));
    if (!watch->ok()) return nullptr;
    return watch;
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
      work();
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
