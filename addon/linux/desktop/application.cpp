/*
 * Builds the shared Application on first use; being heap-allocated, it has no destructor run at
 * exit.
 */
#include "desktop/application.h"

namespace desktop {

Application& application() {
  static Application* const instance = new Application;
  return *instance;
}

}  // namespace desktop
