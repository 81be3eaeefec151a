// What the player's platform objects are on Linux: the model's data store
// and content world. The engine's proxy reads a configuration's worlds by
// name from them.
#pragma once

#include <memory>

#include "desktop/webview.h"
#include "player_platform.h"

namespace player_platform {

struct DataStore {
  std::shared_ptr<desktop::WebsiteDataStore> store;
};

struct ContentWorld {
  std::shared_ptr<desktop::ContentWorld> world;
};

}  // namespace player_platform
