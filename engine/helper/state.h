// What the test kit reads of a web view: the requests the host made of it,
// recorded beside the view (the view itself keeps only what serving the
// page needs), and the view's state described from them and from WebKit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol.h"
#include "views.h"

namespace helper {

void recordCreated(const engine_protocol::CreateView& request, bool handlerRegistered);
void recordLoaded(uint32_t view, const std::string& html, const std::string& baseURL);
void recordSuspended(uint32_t view, bool suspended);
void recordCovered(uint32_t view, const std::string& source, const std::optional<std::string>& world);
void recordHandlerRemoved(uint32_t view, const std::string& world, const std::string& name);
void forgetRecord(uint32_t view);

// The view's state as JSON ("null" when there is no such view).
std::string describe(uint32_t view);

}  // namespace helper
