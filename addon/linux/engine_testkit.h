// What the test kit asks of the running engine (desktop::EngineLink),
// answered by the helper.
#pragma once

#include "desktop/engine_link.h"

namespace engine_proxy {

desktop::EngineLink& testkitLink();

// A new helper learns every certificate trusted so far.
void replayCertificates();

}  // namespace engine_proxy
