// hideFromAssistiveTechnology: takes a host window out of what screen readers
// and other assistive technology see. Nothing is undone later.
#include <cstring>

#include "assistive_platform.h"
#include "exports.h"
#include "host_platform.h"
#include "napi_helpers.h"

napi_value hideFromAssistiveTechnology(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);
  napi_value handle = args.arg(0);
  bool isBuffer = false;
  if (handle == nullptr || napi_is_buffer(env, handle, &isBuffer) != napi_ok || !isBuffer)
    return sg::refuse(env, usage::hideFromAssistiveTechnology);
  void* data = nullptr;
  size_t length = 0;
  uint64_t address = 0;
  if (napi_get_buffer_info(env, handle, &data, &length) != napi_ok) return sg::refuse(env, usage::hideFromAssistiveTechnology);
  // A window system's own window id (4 bytes) names a window of the host
  // application's toolkit, whose accessibility tree no call from here
  // reaches: nothing is hidden.
  if (length == sizeof(uint32_t) && host_platform::windowIdHandles()) return sg::boolean(env, false);
  if (length < sizeof address) return sg::refuse(env, usage::hideFromAssistiveTechnology);
  // Only the first 8 bytes, in the machine's byte order; the handle may be longer.
  std::memcpy(&address, data, sizeof address);

  bool hidden = false;
  if (auto window = assistive_platform::windowOfView(static_cast<uintptr_t>(address))) {
    window->setAccessibilityElement(false);
    window->clearAccessibilityChildren();
    hidden = !window->isAccessibilityElement();
  }
  napi_value result = nullptr;
  napi_get_boolean(env, hidden, &result);
  return result;
}
