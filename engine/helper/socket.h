// The helper's end of the channel to its host: frames out, messages in, on
// GLib's main loop. Nothing else in the helper touches the socket.
#pragma once

#include <string>

#include "protocol.h"

namespace helper {

using Received = void (*)(const engine_protocol::Message& message);

// Serves the channel on `fd` (non-blocking): each message that decodes is
// handed to `received`, one that does not is dropped. `ended` runs once the
// host is gone or its stream can no longer be followed.
void openChannel(int fd, Received received, void (*ended)());

// Queues one frame for the host; what the socket cannot take now goes out
// as it drains, in order. False when it is not sent: the host is gone, or
// the message is larger than a frame may be (its sender then answers
// whatever waits on it another way).
bool sendFrame(std::string bytes);

template <class M>
bool send(const M& message) {
  return sendFrame(engine_protocol::encode(message));
}

}  // namespace helper
