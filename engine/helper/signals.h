// What a web view's page does, from WebKit's signals to the host's
// messages (and the decisions held for its answers).
#pragma once

#include <string>

#include "views.h"

namespace helper {

// Connects the view's signals; its script messages come from the handler
// `handlerName` (none when empty).
void connectSignals(View* view, const std::string& handlerName);

}  // namespace helper
