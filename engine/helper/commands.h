// The host's requests, each carried out on the helper's windows and views.
#pragma once

#include "protocol.h"

namespace helper {

// Carries out one message from the host; one naming an unknown window, view
// or request does nothing, and a kind only the helper sends is ignored.
void handle(const engine_protocol::Message& message);

}  // namespace helper
