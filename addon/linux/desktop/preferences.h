// Where administrator-managed preferences are read from. The system folder
// is fixed; only the test kit points it elsewhere, so that no environment
// variable or other outside input can steer the exports to a folder of its
// choosing.
#pragma once

#include <optional>
#include <string>

namespace desktop {

// Root-owned; one folder per application identifier, each holding JSON files.
inline constexpr const char* systemManagedPreferencesFolder = "/etc/stageglass/managed-preferences";

class ManagedPreferences {
 public:
  // The folder in use: the system folder unless another was set.
  std::string folder() const { return folder_.value_or(systemManagedPreferencesFolder); }
  // None goes back to the system folder.
  void setFolder(std::optional<std::string> folder) { folder_ = std::move(folder); }

 private:
  std::optional<std::string> folder_;
};

// The process's one setting. Never destroyed.
ManagedPreferences& managedPreferences();

}  // namespace desktop
