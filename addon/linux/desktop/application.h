// The application as the desktop model holds it: what the running system
// and the main bundle say about themselves.
#pragma once

#include <compare>
#include <optional>
#include <string>

namespace desktop {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const SystemVersion&) const = default;
};

class Application {
 public:
  SystemVersion systemVersion() const { return version_; }
  void setSystemVersion(SystemVersion version) { version_ = version; }

  // The main bundle's identifier; none for a process without a bundle.
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  void setBundleIdentifier(std::optional<std::string> identifier) { bundleIdentifier_ = std::move(identifier); }

 private:
  SystemVersion version_{14, 0, 0};
  std::optional<std::string> bundleIdentifier_;
};

// The one application of the process. Never destroyed, so that nothing that
// runs during exit finds it gone.
Application& application();

}  // namespace desktop
