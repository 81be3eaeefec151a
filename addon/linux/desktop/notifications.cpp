#include "desktop/notifications.h"

namespace desktop {

void NotificationCenter::addObserver(std::string name, const void* object, Block block) {
  observers_.push_back({std::move(name), object, std::make_shared<const Block>(std::move(block))});
}

void NotificationCenter::post(const std::string& name, const void* object) {
  // A copy of the matching blocks: an observer may add observers, which must
  // not pull the list from under this loop.
  std::vector<std::shared_ptr<const Block>> matching;
  for (const Observer& o : observers_) {
    if (o.name == name && (o.object == nullptr || o.object == object)) matching.push_back(o.block);
  }
  const Notification notification{name, object};
  for (const auto& block : matching) (*block)(notification);
}

NotificationCenter& defaultCenter() {
  static NotificationCenter* const instance = new NotificationCenter;
  return *instance;
}

}  // namespace desktop
