// The bytes the process's allocator has handed out and not had back, for
// the steady-state tests. Unlike the resident set, this does not move when
// the allocator keeps freed pages or reuses them in another order, so a
// leak of a few bytes a call shows after a few thousand calls.
#include <malloc.h>

#include "testkit.h"

namespace testkit {
namespace {

napi_value nativeMemoryInUse(napi_env env, napi_callback_info) {
  // Summed over every arena: the chunks in use and the blocks mapped on
  // their own for large requests.
  const struct mallinfo2 info = mallinfo2();
  return number(env, static_cast<double>(info.uordblks + info.hblkhd));
}

const Calls calls{{"nativeMemoryInUse", nativeMemoryInUse}};

}  // namespace
}  // namespace testkit
