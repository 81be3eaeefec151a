/*
 * Creates the shared settings object on first use and never frees it.
 */
#include "desktop/preferences.h"

namespace desktop {

ManagedPreferences& managedPreferences() {
  static ManagedPreferences* const instance = new ManagedPreferences;
  return *instance;
}

}  // namespace desktop
