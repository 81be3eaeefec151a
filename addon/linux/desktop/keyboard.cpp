#include "desktop/keyboard.h"

namespace desktop {

void Keyboard::install(const std::string& id, std::shared_ptr<const TableLayout> layout) {
  layouts_[id] = std::move(layout);
}

std::shared_ptr<const TableLayout> Keyboard::layout(std::string_view id) const {
  const auto found = layouts_.find(id);
  return found == layouts_.end() ? nullptr : found->second;
}

bool Keyboard::setCurrent(const std::optional<std::string>& id) {
  if (id && !layouts_.contains(*id)) return false;
  current_ = id;
  return true;
}

// Looked up by name each time, so that a layout installed again under the
// current name takes over at once.
std::shared_ptr<const TableLayout> Keyboard::current() const { return current_ ? layout(*current_) : nullptr; }

void Keyboard::setConfigurationFile(std::optional<std::string> path) {
  configurationFile_ = path ? std::move(*path) : std::string(defaultConfigurationFile);
}

Keyboard& keyboard() {
  static Keyboard* const instance = new Keyboard;
  return *instance;
}

}  // namespace desktop
