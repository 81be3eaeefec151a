// The proxy's channel to the engine helper, and the web views it mirrors.
//
// One helper serves the whole process. It is started on the first web view
// (or the first native window the test kit asks for) and read through an
// unreferenced libuv poll handle, so it never keeps the host's loop alive;
// what it reports is handed to the model web view's page side (the same
// path the model's own tests play in), whose delegates are the player's.
// A helper that ends, or that sends a stream the reader cannot follow, is
// ended and reaped, and every web view it served has its content process
// terminated; the next web view starts a new helper.
#include "engine_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <node_api.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "desktop/engine_link.h"
#include "desktop/view.h"
#include "protocol.h"

// Mirrors a player's web view into a helper process and brings the page's requests back. Outward,
// an EngineView method calls the view it wraps first, then frames a message that send queues in
// the outbox and flush writes. Inward, onPoll reads bytes, takeIn decodes them into the deferred
// queue, and drain passes them to dispatch, which asks the model and sends back its answer. A call
// that cannot return without a reply goes through exchange, which blocks the thread and leaves
// unrelated messages in that same queue. The order of use is registerAddon for the loop,
// unavailable to start the helper, then wrap for a view.
extern char** environ;

namespace engine_proxy {
namespace {

using engine_protocol::Kind;
using engine_protocol::Message;
using engine_protocol::frame;

// How long a call that needs the helper's answer before it returns waits
// for it: a helper silent for this long is hung, and is ended.
constexpr auto answerLimit = std::chrono::seconds(20);

// The host's end of one running helper. The poll handle is a raw pointer because it must outlive
// this struct: libuv still uses it after uv_close, until the close callback deletes it.
struct Helper {
  pid_t pid = -1;
  int fd = -1;
  // Tells this helper from those before and after it; views and windows keep a copy to know
  // whether what they were made in still runs.
  uint32_t generation = 0;
  uv_poll_t* poll = nullptr;
  // The events the poll handle is armed for now, 0 before the first watch.
  int watching = 0;
  // Bytes framed but not yet taken by the socket, in sending order.
  std::string outbox;
  engine_protocol::FrameReader inbox;
};

// Null until registerAddon succeeds; without it no helper can start.
uv_loop_t* loop = nullptr;
// Wakes the loop to empty the deferred queue when no socket event would do it. Null before
// registration and after closeChannel, so users check it first.
uv_async_t* drainer = nullptr;
std::unique_ptr<Helper> helper;
uint32_t generations = 0;
bool closedForGood = false;
// Decoded messages waiting for dispatch, oldest first. Both takeIn and exchange append here, which
// keeps one order for the two ways of reading.
std::deque<Message> deferred;
std::string startFailure;

class EngineView;
// Does not own the views: an EngineView enters itself when made and takes itself out when
// destroyed.
std::map<uint32_t, EngineView*> engineViews;

// The helper's window for a model window. The model is held weakly, so this table does not keep a
// closed window alive.
struct NativeWindow {
  std::weak_ptr<desktop::Window> model;
  uint32_t xid = 0;
  uint32_t generation = 0;
};
std::map<uint64_t, NativeWindow> nativeWindows;

using Reply = std::function<void(const Message*)>;
// Completions waiting for an answer, by request number. One is taken out before it is called, and
// gets null instead of a message when the helper ended first.
std::map<uint32_t, Reply> replies;
uint32_t lastRequest = 0;

// Skips 0 when the counter wraps: after 4294967295 comes 1. Zero is kept for evaluations that want
// no answer, so it must not name a waiting reply.
uint32_t nextRequest() {
  if (++lastRequest == 0) ++lastRequest;
  return lastRequest;
}

void helperEnded();
void dispatch(const Message& message);
// Tells a new helper what the process already asked of every helper.
void replayTo();
void onPoll(uv_poll_t* handle, int status, int events);

void watch(int events) {
  // Called after each flush, so arming the handle again for unchanged events is avoided.
  if (!helper || helper->poll == nullptr || helper->watching == events) return;
  helper->watching = events;
  uv_poll_start(helper->poll, events, onPoll);
}

// Writes what the socket takes now; the rest waits for it to drain.
void flush() {
  while (helper && !helper->outbox.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return; otherwise SIGPIPE could
    // end the host process.
    const ssize_t wrote = ::send(helper->fd, helper->outbox.data(), helper->outbox.size(), MSG_NOSIGNAL);
    if (wrote > 0) {
      helper->outbox.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // The socket is full. What is left stays in the outbox, and the watch below asks for a
    // writable event to go on.
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    helperEnded();
    return;
  }
  // Writable is watched just while bytes are waiting. An idle socket is nearly always writable, so
  // watching it with an empty outbox would wake the loop without end.
  if (helper) watch(helper->outbox.empty() ? UV_READABLE : UV_READABLE | UV_WRITABLE);
}

void send(const std::string& bytes) {
  if (!helper || bytes.empty()) return;
  // Appended even when earlier bytes are still waiting, so messages leave in the order they were
  // sent. The flush may end the helper, so callers must check it again before using it.
  helper->outbox += bytes;
  flush();
}

// Reads what is there now; false when the helper is gone.
bool receive() {
  char buffer[65536];
  for (;;) {
    // Reads until the socket has nothing more, which relies on its being non-blocking. A return of
    // 0 means the other end closed; the bytes already fed to the inbox stay there for the caller
    // to decode.
    const ssize_t got = ::recv(helper->fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      helper->inbox.feed(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !helper->inbox.broken();
    return false;
  }
}

// Messages read while a call waited for its answer, handed on in order.
void drain() {
  while (!deferred.empty()) {
    // Moved out and popped before dispatch, because a delegate called from there can add to the
    // queue, clear it or drain it again.
    Message message = std::move(deferred.front());
    deferred.pop_front();
    dispatch(message);
  }
}

// Moves the complete messages from the inbox to the back of the queue before dispatching, so those
// that exchange set aside earlier still go first.
void takeIn() {
  while (helper) {
    auto body = helper->inbox.next();
    if (!body) break;
    // A message that does not decode is refused; the stream goes on.
    if (auto message = engine_protocol::decode(*body)) deferred.push_back(std::move(*message));
  }
  const bool broken = helper && helper->inbox.broken();
  drain();
  if (broken) helperEnded();
}

void onPoll(uv_poll_t*, int status, int events) {
  if (!helper) return;
  if (status < 0) return helperEnded();
  if ((events & UV_WRITABLE) != 0) flush();
  // The flush above ends the helper when its write fails.
  if (!helper) return;
  if ((events & UV_READABLE) != 0) {
    // The result is kept until takeIn has run, so messages that came just before the helper closed
    // its end are still dispatched before its views are told it is gone.
    const bool alive = receive();
    takeIn();
    if (!alive && helper) helperEnded();
  }
}

// Sends `bytes` and waits, on this thread, for the message of `kind` whose
// first field is `key`; others read meanwhile are handed on later, in order.
std::optional<Message> exchange(const std::string& bytes, Kind kind, uint32_t key) {
  if (!helper || bytes.empty()) return std::nullopt;
  // Queued without a flush: the first pass of the loop polls for writable, and writes then.
  helper->outbox += bytes;
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  for (;;) {
    if (!helper) return std::nullopt;
    while (auto body = helper->inbox.next()) {
      auto message = engine_protocol::decode(*body);
      if (!message) continue;
      // Both the kind and the first field must match, so an answer to another request is not
      // mistaken for this one.
      if (message->kind == kind && message->u(0) == key) {
        // The queue is emptied from the loop, not here, so no delegate runs inside the call that
        // is waiting.
        if (!deferred.empty() && drainer != nullptr) uv_async_send(drainer);
        return message;
      }
      // Kept for later, even when it is a request the helper itself is waiting on.
      deferred.push_back(std::move(*message));
    }
    if (helper->inbox.broken()) break;
    // Worked out anew on each pass, so a stream of unrelated messages cannot stretch the wait.
    // After 5 seconds of them, 15 are left of the 20.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // POLLOUT is asked for just when there is something to write; otherwise poll would return at
    // once each time and the loop would spin.
    pollfd wait{helper->fd, static_cast<short>(POLLIN | (helper->outbox.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if ((wait.revents & POLLOUT) != 0) {
      flush();
      if (!helper) return std::nullopt;
    }
    if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive()) {
      // What arrived before the end still counts.
      while (auto body = helper->inbox.next()) {
        if (auto message = engine_protocol::decode(*body)) deferred.push_back(std::move(*message));
      }
      break;
    }
  }
  // Reached by each break above: broken stream, time run out, poll error or closed socket.
  helperEnded();
  if (!deferred.empty() && drainer != nullptr) uv_async_send(drainer);
  return std::nullopt;
}

void reap(Helper& gone) {
  // The handle is stopped and closed before the descriptor, since libuv must not go on polling a
  // descriptor number that may be reused.
  if (gone.poll != nullptr) {
    uv_poll_stop(gone.poll);
    uv_close(reinterpret_cast<uv_handle_t*>(gone.poll), [](uv_handle_t* handle) { delete reinterpret_cast<uv_poll_t*>(handle); });
    gone.poll = nullptr;
  }
  if (gone.fd >= 0) close(gone.fd);
  gone.fd = -1;
  if (gone.pid > 0) {
    // The kill comes first so that the blocking wait below is short; the wait then collects the
    // process, which would otherwise remain as a zombie.
    kill(gone.pid, SIGKILL);
    int status = 0;
    while (waitpid(gone.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  gone.pid = -1;
}

bool start() {
  // Idempotent: callers use it to mean that a helper must be running from here on.
  if (helper) return true;
  startFailure.clear();
  if (closedForGood || loop == nullptr) {
    startFailure = "the web engine is closed for this process";
    return false;
  }
  if (auto missing = desktop::engineMissing()) {
    startFailure = *missing;
    return false;
  }
  int pair[2];
  // Close-on-exec on both ends keeps the channel out of other programs the host starts; the helper
  // gets its end through the dup2 to descriptor 3, which clears the flag there.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    startFailure = std::string("no socket for the engine helper: ") + std::strerror(errno);
    return false;
  }
  // The child's end must not already be descriptor 3, or dup2 would leave
  // its close-on-exec flag in place.
  int child = pair[1];
  if (child == 3) {
    child = fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
    close(pair[1]);
  }
  const std::string path = desktop::engineHelperPath();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The engine's own warnings are not the host's to show.
  if (std::getenv("STAGEGLASS_ENGINE_STDERR") == nullptr)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A spawned process inherits blocked and ignored signals. The helper starts with none blocked
  // and all at their default action, whatever the host has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--channel"), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(failed) below.
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Closed in the host whether or not the spawn worked. If this copy stayed open, the helper's end
  // would not show as end of stream in receive.
  close(child);
  if (failed != 0) {
    close(pair[0]);
    startFailure = "the engine helper " + path + " would not start: " + std::strerror(failed);
    return false;
  }
  // flush and receive both loop until the socket would block, so without this flag they would hang
  // the host's thread.
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  helper = std::make_unique<Helper>();
  helper->pid = pid;
  helper->fd = pair[0];
  // The first helper is number 1, which leaves 0 for views made while none was running.
  helper->generation = ++generations;
  helper->poll = new uv_poll_t;
  uv_poll_init(loop, helper->poll, helper->fd);
  uv_unref(reinterpret_cast<uv_handle_t*>(helper->poll));
  watch(UV_READABLE);
  // Must follow the assignment of the helper, because the replay sends through it; it also puts
  // these messages ahead of those for views and windows.
  replayTo();
  return true;
}

// The 32-bit id the channel names a model view or window by; 0 when the id
// does not fit.
uint32_t wireId(uint64_t id) { return id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0; }

// A player view that does everything twice: on the wrapped view, which keeps the model's state,
// and in the helper by message. Once it is no longer alive, just the first half goes on.
class EngineView final : public player_platform::PlayerView {
 public:
  // id_ is read from the member model_, not the parameter, which has been moved from by then. This
  // needs model_ declared before id_.
  EngineView(std::shared_ptr<player_platform::PlayerView> inner, std::shared_ptr<desktop::WebView> model)
      : inner_(std::move(inner)), model_(std::move(model)), id_(wireId(model_->id())) {
    generation_ = helper ? helper->generation : 0;
    engineViews[id_] = this;
  }
  ~EngineView() override {
    if (alive()) send(frame(Kind::destroyView, id_));
    auto found = engineViews.find(id_);
    // Erases the entry only if it is still this view's own, as a later view may have registered
    // under the same id.
    if (found != engineViews.end() && found->second == this) engineViews.erase(found);
  }

  uint32_t id() const { return id_; }
  const std::shared_ptr<desktop::WebView>& model() const { return model_; }
  // A view belongs to the helper it was made under. If it was made under helper 1 and helper 2 now
  // runs, 1 differs from 2 and it sends nothing more.
  bool alive() const { return helper && helper->generation == generation_ && !terminated_; }

  bool veiled() const override { return inner_->veiled(); }
  void setVeiled(bool veiled) override {
    inner_->setVeiled(veiled);
    look();
  }
  void setAlphaValue(double alpha) override {
    inner_->setAlphaValue(alpha);
    look();
  }
  void setHidden(bool hidden) override {
    inner_->setHidden(hidden);
    look();
  }
  // The engine's view never paints a background of its own.
  void setDrawsBackground(bool draws) override { inner_->setDrawsBackground(draws); }
  void setFrame(const player_platform::Rect& frame) override {
    inner_->setFrame(frame);
    place();
  }
  void placeAbove(const player_platform::HostView& host) override {
    inner_->placeAbove(host);
    place();
  }
  void removeFromSuperview() override {
    inner_->removeFromSuperview();
    place();
  }
  void loadHTMLString(const std::string& html, const std::string& baseURL) override {
    inner_->loadHTMLString(html, baseURL);
    if (alive()) send(frame(Kind::load, id_, html, baseURL));
  }
  void stopLoading() override {
    inner_->stopLoading();
    if (alive()) send(frame(Kind::stop, id_));
  }
  void setDelegates(bool player) override {
    inner_->setDelegates(player);
    if (alive()) send(frame(Kind::delegates, id_, player));
  }
  void removeScriptMessageHandler(const std::string& name, const player_platform::ContentWorld& world) override {
    inner_->removeScriptMessageHandler(name, world);
    if (!alive()) return;
    for (const auto& handler : model_->configuration().userContentController->handlers()) {
      if (handler.name == name) return;  // the model kept it: so does the engine
    }
    send(frame(Kind::removeHandler, id_, worldName_, name));
  }
  void setAllMediaPlaybackSuspended(bool suspended) override {
    inner_->setAllMediaPlaybackSuspended(suspended);
    if (alive()) send(frame(Kind::suspend, id_, suspended));
  }
  void evaluateJavaScript(const std::string& source, const player_platform::ContentWorld& world) override {
    inner_->evaluateJavaScript(source, world);
    if (!alive()) return;
    const auto& evaluated = model_->evaluated();
    // The world's name comes from the model's latest record, so the wrapped view's call has to
    // come first.
    std::optional<std::string> name = evaluated.empty() ? std::nullopt : evaluated.back().world;
    // Request 0 asks for no completion: nextRequest does not give out 0, so an answer bearing it
    // finds no reply and is dropped.
    send(frame(Kind::evaluate, id_, uint32_t{0}, name, source));
  }

  void setWorldName(std::string name) { worldName_ = std::move(name); }

  // Where the model view is, in its window's top-left space, for the
  // engine's view.
  void place();
  // Folds three model states into an opacity and a flag. Hidden gives 0 and true; veiled at alpha
  // 0.5 gives 0.5 and true; plainly visible at 0.5 gives 0.5 and false.
  void look() {
    if (!alive()) return;
    const bool hidden = model_->isHidden();
    const double opacity = hidden ? 0.0 : model_->alphaValue();
    send(frame(Kind::lookView, id_, opacity, hidden || inner_->veiled()));
  }

  // The content process ended, or the helper did.
  void ended() {
    // Can be reached from a message about the content process and again when the helper ends; the
    // flag lets the model hear of it once. It is set before the call, so the view already counts
    // as not alive while delegates run.
    if (terminated_) return;
    terminated_ = true;
    model_->terminateContentProcess();
  }

 private:
  std::shared_ptr<player_platform::PlayerView> inner_;
  std::shared_ptr<desktop::WebView> model_;
  uint32_t id_;
  uint32_t generation_ = 0;
  bool terminated_ = false;
  std::string worldName_;
};

void sweepWindows() {
  for (auto it = nativeWindows.begin(); it != nativeWindows.end();) {
    auto window = it->second.model.lock();
    const bool current = helper && it->second.generation == helper->generation;
    if (window && window->isOpen() && current) {
      ++it;
      continue;
    }
    if (current) send(frame(Kind::closeWindow, wireId(it->first)));
    it = nativeWindows.erase(it);
  }
}

// The engine's window for an open model window, made the first time it is
// needed: the content view's size, at scale 1.
std::optional<uint32_t> windowFor(const std::shared_ptr<desktop::Window>& window) {
  sweepWindows();
  if (!window || !window->isOpen() || !start()) return std::nullopt;
  const uint32_t id = wireId(window->id());
  if (id == 0) return std::nullopt;
  auto found = nativeWindows.find(window->id());
  // Still usable: the sweep above dropped entries of closed windows and of earlier helpers.
  if (found != nativeWindows.end()) return found->second.xid;
  const auto size = window->contentView()->frame();
  const auto clamp = [](double value) {
    // Rounds and keeps each side between 1 and 16384, so 0.3 becomes 1 and 20000 becomes 16384.
    return static_cast<uint32_t>(std::clamp(std::round(value), 1.0, 16384.0));
  };
  auto answer = exchange(frame(Kind::openWindow, id, clamp(size.width), clamp(size.height)), Kind::windowOpened, id);
  // A window number of 0 counts as failure and is not remembered, so the next call asks again.
  if (!answer || answer->u(1) == 0) return std::nullopt;
  nativeWindows[window->id()] = {window, answer->u(1), helper ? helper->generation : 0};
  return answer->u(1);
}

void EngineView::place() {
  if (!alive()) return;
  auto window = model_->window();
  // Liveness is checked a second time because windowFor may wait for an answer, and that wait can
  // end the helper.
  if (!window || !model_->superview() || !windowFor(window) || !alive()) {
    // A view with no window or superview is placed in window 0, which windowFor does not open for
    // a real window.
    if (alive()) send(frame(Kind::placeView, id_, uint32_t{0}, 0.0, 0.0, 0.0, 0.0));
    return;
  }
  const desktop::Rect base = model_->convertRect(model_->bounds(), nullptr);
  const double height = window->contentView()->frame().height;
  // Turns the y axis over, from the model's bottom-left origin to the top-left one. In a content
  // view 600 high, a view at y 100 and 200 high goes to 600 - (100 + 200) = 300.
  send(frame(Kind::placeView, id_, wireId(window->id()), base.x, height - (base.y + base.height), base.width,
             base.height));
}

EngineView* viewNamed(uint32_t id) {
  auto found = engineViews.find(id);
  return found == engineViews.end() ? nullptr : found->second;
}

void answerWith(uint32_t request, uint32_t value) { send(frame(Kind::answer, request, value)); }

// Field 2 chooses the shape: 0 is a dictionary of "event" from field 3 and "url" from field 4,
// with an absent one left out; 1 is the string in field 5; any other value leaves the body null.
desktop::ScriptValue bodyOf(const Message& m) {
  desktop::ScriptValue body;
  switch (m.u(2)) {
    case 0:
      body.type = desktop::ScriptValue::Type::dictionary;
      for (const auto& [name, at] : {std::pair<const char*, size_t>{"event", 3}, {"url", 4}}) {
        if (!m.o(at)) continue;
        desktop::ScriptValue member;
        member.type = desktop::ScriptValue::Type::string;
        member.string = *m.o(at);
        body.dictionary[name] = std::move(member);
      }
      break;
    case 1:
      body.type = desktop::ScriptValue::Type::string;
      body.string = m.s(5);
      break;
    default: break;
  }
  return body;
}

// What the page did, played into the model view's page side, which asks the
// player through its delegates and records what they answered.
void dispatch(const Message& m) {
  switch (m.kind) {
    case Kind::evaluated:
    case Kind::snapshotTaken:
    case Kind::described: {
      auto found = replies.find(m.u(0));
      if (found == replies.end()) return;
      // Taken out of the table before the call, so the completion runs once and may itself add new
      // requests.
      Reply reply = std::move(found->second);
      replies.erase(found);
      reply(&m);
      return;
    }
    default: break;
  }
  // Everything else names a web view first.
  EngineView* view = nullptr;
  switch (m.kind) {
    case Kind::message:
    case Kind::finished:
    case Kind::terminated:
    case Kind::navigation:
    case Kind::newWindow:
    case Kind::capture:
    case Kind::filePanel:
    case Kind::dialog: view = viewNamed(m.u(0)); break;
    default: return;  // a kind the helper has no business sending
  }
  // A request about a view that is gone is refused.
  if (view == nullptr || !view->alive()) {
    // These kinds carry a request number in field 1 that the helper expects an answer to; the
    // others are dropped in silence.
    if (m.kind == Kind::navigation || m.kind == Kind::capture || m.kind == Kind::dialog) answerWith(m.u(1), 0);
    if (m.kind == Kind::filePanel) send(frame(Kind::answerFiles, m.u(1), false, std::vector<std::string>{}));
    return;
  }
  auto model = view->model();  // kept for the call: a delegate may close the player
  switch (m.kind) {
    case Kind::message: {
      if (m.u(2) > 2) return;
      const auto& handlers = model->configuration().userContentController->handlers();
      if (handlers.empty()) return;
      desktop::ScriptMessage message;
      message.body = bodyOf(m);
      message.frame.mainFrame = m.b(1);
      // The name and world come from the model's first handler, not from the message, and are
      // copied because the handler may remove itself while it runs.
      message.name = handlers.front().name;
      message.world = handlers.front().world;
      model->configuration().userContentController->post(message);
      return;
    }
    case Kind::finished: model->finishNavigation(); return;
    case Kind::terminated: view->ended(); return;
    case Kind::navigation: {
      // Field 3 is the target frame: 0 none, 1 the main frame, 2 another frame. A larger value is
      // refused without asking the delegate.
      if (m.u(3) > 2) return answerWith(m.u(1), 0);
      desktop::NavigationAction action;
      action.navigationType = m.b(2) ? desktop::NavigationType::linkActivated : desktop::NavigationType::other;
      if (m.u(3) != 0) action.targetFrame = desktop::FrameInfo{m.u(3) == 1};
      action.url = m.s(4);
      const auto decision = model->navigate(action);
      // A delegate that has not answered by the time navigate returns gives no decision, which
      // compares unequal to allow and so cancels.
      return answerWith(m.u(1), decision == desktop::NavigationActionPolicy::allow ? 1 : 0);
    }
    case Kind::newWindow: {
      // The engine makes no second view, whatever the answer.
      model->requestNewWindow(desktop::NavigationAction{});
      return;
    }
    case Kind::capture: {
      const auto decision = model->requestCapture(desktop::MediaCaptureType::cameraAndMicrophone);
      // Only a grant sends 1. A deny, a prompt and no answer yet all send 0.
      return answerWith(m.u(1), decision == desktop::PermissionDecision::grant ? 1 : 0);
    }
    case Kind::filePanel: {
      const auto chosen = model->openPanel(desktop::OpenPanelParameters{m.b(2)});
      // Two levels of optional: the outer is empty when the delegate has not answered, the inner
      // when it chose nothing. Both are sent as false with an empty list.
      const bool any = chosen && *chosen;
      send(frame(Kind::answerFiles, m.u(1), any, any ? **chosen : std::vector<std::string>{}));
      return;
    }
    case Kind::dialog: {
      switch (m.u(2)) {
        case 0:
          model->alert(m.s(3));
          return answerWith(m.u(1), 0);
        case 1: {
          const auto answer = model->confirm(m.s(3));
          return answerWith(m.u(1), answer && *answer ? 1 : 0);
        }
        case 2: {
          const auto answer = model->prompt(m.s(3), m.o(4));
          send(frame(Kind::answerText, m.u(1), answer ? *answer : std::optional<std::string>{}));
          return;
        }
        default: return answerWith(m.u(1), 0);
      }
    }
    default: return;
  }
}

void helperEnded() {
  if (!helper) return;
  // Taken out of the global before anything else, so a nested call returns at once and views see
  // themselves as not alive while the callbacks below run.
  std::unique_ptr<Helper> gone = std::move(helper);
  reap(*gone);
  // Answers that will never come are failures now.
  auto waiting = std::move(replies);
  replies.clear();
  for (auto& [request, reply] : waiting) reply(nullptr);
  nativeWindows.clear();
  std::vector<uint32_t> served;
  for (const auto& [id, view] : engineViews) served.push_back(id);
  for (uint32_t id : served) {
    // Each may close a player, and with it other views.
    if (EngineView* view = viewNamed(id)) view->ended();
  }
}

// Ends the helper for good: the host's environment is going away.
void closeChannel() {
  // Set first, so start refuses from here on.
  closedForGood = true;
  if (helper) {
    std::unique_ptr<Helper> gone = std::move(helper);
    reap(*gone);
  }
  // Unlike in helperEnded, waiting completions are dropped without a call and views are not told,
  // so no delegate or completion runs during teardown.
  replies.clear();
  deferred.clear();
  nativeWindows.clear();
  if (drainer != nullptr) {
    uv_close(reinterpret_cast<uv_handle_t*>(drainer), [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
    drainer = nullptr;
  }
}

// What the desktop model calls to reach the engine. Web views are named by their model id, and one
// that has no live view here gets a failure instead of a message.
class Link final : public desktop::EngineLink {
 public:
  bool backs(uint64_t webViewId) override { return viewNamed(wireId(webViewId)) != nullptr; }

  std::optional<uint32_t> nativeWindow(const std::shared_ptr<desktop::Window>& window) override {
    return windowFor(window);
  }

  std::optional<std::string> describe(uint64_t webViewId) override {
    EngineView* view = viewNamed(wireId(webViewId));
    if (view == nullptr || !view->alive()) return std::nullopt;
    const uint32_t request = nextRequest();
    // Waits on this thread, so the answer is picked out by exchange and does not pass through the
    // table of replies.
    auto answer = exchange(frame(Kind::describe, view->id(), request), Kind::described, request);
    if (!answer) return std::nullopt;
    return answer->s(1);
  }

  void snapshot(uint64_t webViewId, std::function<void(bool, std::string)> done) override {
    EngineView* view = viewNamed(wireId(webViewId));
    if (view == nullptr || !view->alive()) return later([done] { done(false, "the web view's content process is not running"); });
    const uint32_t request = nextRequest();
    // Registered before the send, so that if writing ends the helper, this reply is among those
    // failed with null.
    replies[request] = [done](const Message* m) {
      if (m == nullptr || m->kind != Kind::snapshotTaken) return done(false, "the engine ended before the snapshot");
      done(m->b(1), m->s(2));
    };
    send(frame(Kind::snapshot, view->id(), request));
  }

  void evaluate(uint64_t webViewId, std::string source, std::optional<std::string> world,
                std::function<void(bool, std::optional<std::string>, std::string)> done) override {
    EngineView* view = viewNamed(wireId(webViewId));
    if (view == nullptr || !view->alive())
      return later([done] { done(false, std::nullopt, "the web view's content process is not running"); });
    const uint32_t request = nextRequest();
    replies[request] = [done](const Message* m) {
      if (m == nullptr || m->kind != Kind::evaluated) return done(false, std::nullopt, "the engine ended before the answer");
      done(m->b(1), m->o(2), m->s(3));
    };
    send(frame(Kind::evaluate, view->id(), request, world, source));
  }

  void allowCertificate(std::string host, std::string pem) override {
    // Remembered even when no helper runs; the replay passes it on when one starts.
    certificates_.emplace_back(host, pem);
    if (helper) send(frame(Kind::allowCertificate, host, pem));
  }

  bool terminateContentProcess(uint64_t webViewId) override {
    EngineView* view = viewNamed(wireId(webViewId));
    if (view == nullptr || !view->alive()) return false;
    send(frame(Kind::terminate, view->id()));
    return true;
  }

  // A new helper learns every certificate trusted so far.
  void replay() {
    for (const auto& [host, pem] : certificates_) send(frame(Kind::allowCertificate, host, pem));
  }

 private:
  // Completions never run inside the call that asked for them.
  void later(std::function<void()> work) {
    const uint32_t request = nextRequest();
    replies[request] = [work = std::move(work)](const Message*) { work(); };
    Message fake{Kind::described, {request, std::string()}};
    deferred.push_back(std::move(fake));
    if (drainer != nullptr) uv_async_send(drainer);
  }

  std::vector<std::pair<std::string, std::string>> certificates_;
};

Link& link() {
  // Allocated and not deleted, so it stays valid while other statics are destroyed at exit.
  static auto* const instance = new Link;
  return *instance;
}

// Defined down here because it needs the full Link class, while start, far above, calls it through
// its declaration.
void replayTo() { link().replay(); }

struct Teardown {
  napi_async_cleanup_hook_handle handle = nullptr;
};

}  // namespace

void registerAddon(napi_env env) {
  // The loop is set once and not cleared, even by closeChannel, so a later registration returns
  // here and the first environment keeps the channel.
  if (desktop::webEngine() != desktop::WebEngine::webkit || loop != nullptr) return;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) {
    loop = nullptr;
    return;
  }
  drainer = new uv_async_t;
  uv_async_init(loop, drainer, [](uv_async_t*) { drain(); });
  // Like the poll handle, it must not keep the host's loop running by itself.
  uv_unref(reinterpret_cast<uv_handle_t*>(drainer));
  desktop::setEngineLink(&link());
  auto* teardown = new Teardown;
  napi_add_async_cleanup_hook(
      env,
      [](napi_async_cleanup_hook_handle handle, void* data) {
        delete static_cast<Teardown*>(data);
        // The model loses its link before the channel closes, so it cannot reach the engine
        // halfway through teardown.
        desktop::setEngineLink(nullptr);
        closeChannel();
        napi_remove_async_cleanup_hook(handle);
      },
      teardown, &teardown->handle);
}

bool active() { return loop != nullptr && desktop::webEngine() == desktop::WebEngine::webkit; }

// Not a pure query: with the WebKit engine it starts the helper if none runs. No value means there
// is nothing to report, which includes the case of another engine being in use.
std::optional<std::string> unavailable() {
  if (desktop::webEngine() != desktop::WebEngine::webkit) return std::nullopt;
  if (loop == nullptr) return "The web engine runs on the main thread's environment only";
  if (!start()) return "The web engine is not available: " + (startFailure.empty() ? std::string("it would not start") : startFailure);
  return std::nullopt;
}

std::shared_ptr<player_platform::PlayerView> wrap(std::shared_ptr<player_platform::PlayerView> inner,
                                                  std::shared_ptr<desktop::WebView> model,
                                                  const player_platform::Configuration& configuration,
                                                  std::shared_ptr<player_platform::Delegate>) {
  // The view takes the running helper's generation here, so the helper has to be started
  // beforehand; made without one, the view would stay not alive. The model is copied, not moved,
  // because it is read below.
  auto view = std::make_shared<EngineView>(std::move(inner), model);
  const auto& controller = *model->configuration().userContentController;
  std::string handlerWorld, handlerName, scriptWorld;
  // The channel carries one handler and one user script, so just the first of each in the model's
  // controller is sent.
  if (!controller.handlers().empty()) {
    handlerWorld = controller.handlers().front().world->name().value_or("");
    handlerName = controller.handlers().front().name;
  }
  const auto& scripts = controller.userScripts();
  std::string source;
  bool atStart = true, mainFrameOnly = false;
  if (!scripts.empty()) {
    source = scripts.front().source;
    atStart = scripts.front().injectionTime == desktop::InjectionTime::documentStart;
    mainFrameOnly = scripts.front().mainFrameOnly;
    scriptWorld = scripts.front().world ? scripts.front().world->name().value_or("") : "";
  }
  // Kept for removeScriptMessageHandler, which must name the same world to the helper that is sent
  // here.
  view->setWorldName(handlerWorld);
  send(frame(Kind::createView, view->id(),
             configuration.mediaTypesRequiringUserActionForPlayback != player_platform::MediaTypes::none,
             configuration.tabFocusesLinks, configuration.applicationNameForUserAgent, handlerWorld, handlerName, source,
             atStart, mainFrameOnly, scriptWorld));
  return view;
}

}  // namespace engine_proxy
