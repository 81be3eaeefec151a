// What menu tracking needs of the platform.
#pragma once

namespace menus_platform {

// Calls `began` when any menu of the process begins tracking and `ended`
// when one ends, synchronously on the thread that reports it (the main
// thread), in the order they happen. Never undone.
void observeTracking(void (*began)(), void (*ended)());

}  // namespace menus_platform
