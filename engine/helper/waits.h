// The decisions WebKit lets the helper keep while the host decides: each is
// held under a request number until its answer comes or its view goes, and
// each kind is let go one way, whoever settles it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace helper {

enum class Waiting { policy, permission, files, dialog };

// Keeps `object` (a policy decision, a permission request, a file chooser
// request or a script dialog) for the view, under a new request number.
uint32_t hold(Waiting what, uint32_t view, gpointer object);

// Whether the view holds a request of the kind.
bool holds(uint32_t view, Waiting what);

// Settles every request the view still holds as WebKit would with no
// handler connected.
void releaseView(uint32_t view);

// The host's answers: a yes or no, a prompt's text, a file panel's choice.
// An answer of the wrong kind settles the request by default; one for no
// held request does nothing.
void answer(uint32_t request, uint32_t value);
void answerText(uint32_t request, const std::optional<std::string>& text);
void answerFiles(uint32_t request, bool chosen, const std::vector<std::string>& paths);

}  // namespace helper
