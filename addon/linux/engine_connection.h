// The one engine helper that serves the process: started on first need,
// ended and reaped when it ends or can no longer be followed (every web view
// it served is then terminated), and started anew on the next need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "player_platform.h"
#include "protocol.h"

namespace engine_proxy {

// The host's loop the helper is served on; none before registration and
// after the environment has gone.
void useLoop(player_platform::HostLoop* loop);
bool hasLoop();

// Starts the helper when none is running; false, with the reason in
// `startFailure`, when it cannot.
bool start();
const std::string& startFailure();

// The running helper's generation (each start makes a new one), 0 when
// none runs.
uint32_t generation();

void sendFrame(std::string frame);
// A message larger than a frame may be is never sent (the caller checks
// `fits` first, and reports that it cannot go).
template <class M>
void send(const M& message) {
  sendFrame(engine_protocol::encode(message));
}

// Why `what` cannot be sent: it is larger than a message to the helper may
// be (the limit named).
std::string tooLarge(const std::string& what);

// A new request number.
uint32_t nextRequest();

// A new request number, and the reply to it: run once with the helper's
// answer, or with none when the helper ends first. The answer is the
// reply's to take from (its texts moved, not copied: a reply that ran out
// of memory copying one would never settle what waits on it).
using Reply = std::function<void(engine_protocol::Message* answer)>;
uint32_t expect(Reply reply);
// Drops the reply to `request` unrun: what asked for it could not send the
// request after all.
void forget(uint32_t request);

// Sends `frame` (none when empty) and waits on this thread for the answer
// `wanted` accepts; a helper silent for longer than the answer limit is
// hung, and is ended. Only the test kit waits so: no call of a player does.
// Memory running out while it reads ends the helper too (a message read on
// the way may be lost, as in the loop's own reading) and is thrown on.
std::optional<engine_protocol::Message> exchange(std::string frame,
                                                 const std::function<bool(const engine_protocol::Message&)>& wanted);

// Runs `work` on a later turn of the host's loop, never inside the call
// that asked.
void later(std::function<void()> work);

// Ends the helper for good: the host's environment is going away.
void closeForGood();

}  // namespace engine_proxy
