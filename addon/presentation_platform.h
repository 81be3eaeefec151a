// What the presentation options need of the platform: read the application's
// options, and set them, with a refusal that carries a reason text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace presentation_platform {

// The options the application holds now.
uint32_t options();

// Sets the options. When the platform refuses them it answers the reason
// it gives, and the options are whatever the platform left; otherwise none.
std::optional<std::string> setOptions(uint32_t options);

}  // namespace presentation_platform
