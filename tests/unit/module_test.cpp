// The addon's module entry, called as the host calls it: through the symbol
// looked up in the loaded module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

TEST(ModuleEntry, AnswersNodeApiVersion8) {
  // Lazy binding: the Node-API functions the module imports are never called here.
  void* module = dlopen(STAGEGLASS_MODULE_PATH, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Version = int32_t (*)();
  auto version = reinterpret_cast<Version>(dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
  dlclose(module);
}
