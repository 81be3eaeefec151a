// The host's event loop for the platform's web views: Node's libuv loop
// behind the small interface the backends see (player_platform::HostLoop),
// so that no backend reaches Node-API or libuv itself.
#pragma once

#include <node_api.h>

// Readies the web views on `env`'s loop, once per process, and ends what
// they run on it when the environment is torn down.
void startWebViewLoop(napi_env env);
