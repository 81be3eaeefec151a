// The host's requests, each carried out on the helper's windows and views.
#pragma once

#include "protocol.h"

namespace helper {

// Carries out one message from the host; one naming an unknown window, view
// or request does nothing, and a kind only the helper sends is ignored.
void handle(const engine_protocol::Message& message);

// Ends a web view: its held requests settled, out of its window, gone.
void destroyView(uint32_t id);

// The application's window the view was to be in, or was in, is gone (or
// never was the host's): the view goes with it, the page's requests are
// settled, and the host is told, after which nothing more of the view
// reaches it.
void hostVanished(uint32_t id);

}  // namespace helper
