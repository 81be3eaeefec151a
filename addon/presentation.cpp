// presentationOptions: reads, and optionally sets, the application's
// presentation options. The bits are the platform's own; nothing here checks
// or interprets them.
#include "exports.h"
#include "napi_helpers.h"
#include "presentation_platform.h"

napi_value presentationOptions(napi_env env, napi_callback_info info) {
  const sg::Args<1> args(env, info);
  if (!args.ok) return sg::refuse(env, usage::presentationOptions);

  if (napi_value argument = args.arg(0)) {
    // The host's own conversion: fractions dropped, the low 32 bits kept,
    // non-finite values 0; anything but a number refused.
    uint32_t wanted = 0;
    if (napi_get_value_uint32(env, argument, &wanted) != napi_ok)
      return sg::refuse(env, usage::presentationOptions);
    if (auto reason = presentation_platform::setOptions(wanted)) {
      napi_throw_error(env, nullptr, reason->c_str());
      return nullptr;
    }
  }

  napi_value result = nullptr;
  napi_create_uint32(env, presentation_platform::options(), &result);
  return result;
}
