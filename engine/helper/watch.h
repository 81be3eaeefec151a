// A page whose web process stops serving it is ended, as a crash would end
// it: the host is told "terminated" and the view leaves its window. The
// host's own check on the helper cannot see this, since the helper's loop
// still turns and answers it.
//
// Two ways to find one. WebKit marks a web process unresponsive when it
// leaves a message unanswered for a few seconds (input, a load): one that
// stays so for `unresponsiveLimit` is given up. And a load that shows no
// progress for `loadStallLimit` (no load event, no change of its estimated
// progress) is asked a question, a script evaluated in the input world:
// one left unanswered for `probeLimit` is a page that cannot go on. A slow
// server is not one: the page answers while it waits. A page that shows a
// script dialog is waiting for the host, not stalled, and is not asked.
#pragma once

#include <chrono>

#include "views.h"

namespace helper {

constexpr auto unresponsiveLimit = std::chrono::seconds(10);
constexpr auto loadStallLimit = std::chrono::seconds(5);
constexpr auto probeLimit = std::chrono::seconds(10);

// Watches the view's web process from now on.
void watchView(View* view);

// The host asked the view to load.
void loadAsked(View* view);

// The page is over (its process ended, or the watch gave up on it): it
// leaves its window, its held requests are settled, the host hears
// "terminated". Once per view.
void endPage(View* view);

// The view goes: its watches with it.
void unwatchView(View* view);

}  // namespace helper
