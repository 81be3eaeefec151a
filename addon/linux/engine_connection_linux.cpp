#include "engine_connection.h"

#include <unistd.h>

#include <map>
#include <string>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "desktop/engine_link.h"
#include "engine_dispatch.h"
#include "engine_liveness.h"
#include "engine_process.h"
#include "engine_socket.h"
#include "engine_testkit.h"
#include "engine_view.h"
#include "engine_windows.h"

namespace engine_proxy {
namespace {

namespace wire = engine_protocol;

// How long a call that needs the helper's answer before it returns waits
// for it.
constexpr auto answerLimit = std::chrono::seconds(20);

struct Helper {
  pid_t pid = -1;
  uint32_t generation = 0;
  std::unique_ptr<Socket> socket;
  std::unique_ptr<Liveness> liveness;
};

player_platform::HostLoop* hostLoop = nullptr;
std::unique_ptr<Helper> helper;
uint32_t generations = 0;
bool closedForGood = false;
std::string failure;

std::map<uint32_t, Reply> replies;
uint32_t lastRequest = 0;

void reap(Helper& gone) {
  gone.liveness.reset();
  gone.socket.reset();
  reapHelper(gone.pid);
  gone.pid = -1;
}

void helperEnded() {
  if (!helper) return;
  std::unique_ptr<Helper> gone = std::move(helper);
  reap(*gone);
  // Answers that will never come are failures now.
  auto waiting = std::move(replies);
  replies.clear();
  for (auto& [request, reply] : waiting) reply(nullptr);
  forgetWindows();
  endEveryView();
}

// The request number an answer is for, when it is an answer.
std::optional<uint32_t> answerTo(const wire::Message& message) {
  if (auto* m = std::get_if<wire::Evaluated>(&message)) return m->request;
  if (auto* m = std::get_if<wire::SnapshotTaken>(&message)) return m->request;
  if (auto* m = std::get_if<wire::Described>(&message)) return m->request;
  return std::nullopt;
}

void route(wire::Message& message) {
  if (auto* pong = std::get_if<wire::Pong>(&message)) {
    if (helper) helper->liveness->answered(pong->sequence);
    return;
  }
  if (auto request = answerTo(message)) {
    auto found = replies.find(*request);
    if (found == replies.end()) return;
    Reply reply = std::move(found->second);
    replies.erase(found);
    reply(&message);
    return;
  }
  dispatch(message);
}

// What the helper sent, handed on in order; its end once all of it is.
// Memory running out on the way loses a message no one can ask for again:
// the helper is ended then, and its players hear "terminated".
void takeIn(uint32_t from) {
  bool lost = false;
  try {
    while (helper && helper->generation == from) {
      auto message = helper->socket->next();
      if (!message) break;
      route(*message);
    }
  } catch (const std::bad_alloc&) {
    lost = true;
  } catch (const std::length_error&) {
    lost = true;
  }
  if (helper && helper->generation == from && (lost || helper->socket->ended())) helperEnded();
}

// A ping has waited for the limit: what the host's loop has not read yet
// (it may have been busy) is read first, and only then is the helper hung.
void overdue(uint32_t from) {
  if (!helper || helper->generation != from) return;
  helper->socket->readNow();
  takeIn(from);
  if (helper && helper->generation == from && helper->liveness->waiting()) helperEnded();
}

}  // namespace

void useLoop(player_platform::HostLoop* loop) { hostLoop = loop; }
bool hasLoop() { return hostLoop != nullptr; }

bool start() {
  if (helper) return true;
  failure.clear();
  if (closedForGood || hostLoop == nullptr) {
    failure = "the web engine is closed for this process";
    return false;
  }
  if (auto missing = desktop::engineMissing()) {
    failure = *missing;
    return false;
  }
  auto started = startHelper(desktop::engineHelperPath(), failure);
  if (!started) return false;
  // Nothing is kept of a helper that cannot be served in full: one the loop
  // does not watch or check would never be heard from again, and would
  // stand in for every later start.
  std::unique_ptr<Helper> made;
  bool fdTaken = false, outOfMemory = false;
  try {
    made = std::make_unique<Helper>();
    made->pid = started->pid;
    const uint32_t from = generations + 1;
    made->generation = from;
    made->socket = std::make_unique<Socket>(*hostLoop, started->fd, [from] { takeIn(from); });
    fdTaken = true;
    made->liveness = std::make_unique<Liveness>(
        *hostLoop,
        [from](uint32_t sequence) {
          if (generation() == from) send(wire::Ping{.sequence = sequence});
        },
        [from] { overdue(from); });
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::length_error&) {
    outOfMemory = true;
  }
  if (outOfMemory || !made->socket->watched() || !made->liveness->running()) {
    made.reset();
    if (!fdTaken) close(started->fd);
    reapHelper(started->pid);
    failure = outOfMemory ? "memory ran out while the engine helper was started"
                          : "the host's event loop could not watch the web engine's channel";
    return false;
  }
  generations = made->generation;
  helper = std::move(made);
  replayCertificates();
  return true;
}

const std::string& startFailure() { return failure; }

uint32_t generation() { return helper ? helper->generation : 0; }

void sendFrame(std::string frame) {
  if (helper) helper->socket->send(std::move(frame));
}

std::string tooLarge(const std::string& what) {
  return what + " is larger than a message to the web engine may be (" + std::to_string(wire::maxFrame >> 20) +
         " MiB)";
}

uint32_t nextRequest() {
  if (++lastRequest == 0) ++lastRequest;
  return lastRequest;
}

uint32_t expect(Reply reply) {
  const uint32_t request = nextRequest();
  replies[request] = std::move(reply);
  return request;
}

void forget(uint32_t request) { replies.erase(request); }

std::optional<wire::Message> exchange(std::string frame, const std::function<bool(const wire::Message&)>& wanted) {
  if (!helper) return std::nullopt;
  const uint32_t from = helper->generation;
  const auto lost = [from] {
    if (helper && helper->generation == from) helperEnded();
  };
  try {
    return helper->socket->exchange(std::move(frame), wanted, answerLimit);
  } catch (const std::bad_alloc&) {
    lost();
    throw;
  } catch (const std::length_error&) {
    lost();
    throw;
  }
}

void later(std::function<void()> work) {
  if (hostLoop != nullptr) hostLoop->post(std::move(work));
}

void closeForGood() {
  closedForGood = true;
  if (helper) {
    std::unique_ptr<Helper> gone = std::move(helper);
    reap(*gone);
  }
  replies.clear();
  forgetWindows();
  hostLoop = nullptr;
}

}  // namespace engine_proxy
