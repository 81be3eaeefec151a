// What the page did, played into the model view's page side, which asks the
// player through its delegates and records what they answered; the answers
// go back to the helper.
#pragma once

#include "protocol.h"

namespace engine_proxy {

// One message from the helper about a web view (a request about a view
// that is gone is refused) or about a real window it made.
void dispatch(const engine_protocol::Message& message);

}  // namespace engine_proxy
