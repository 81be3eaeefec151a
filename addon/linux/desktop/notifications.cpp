#include "desktop/notifications.h"

#include <algorithm>

namespace desktop {

uint64_t NotificationCenter::addObserver(std::string name, const void* object, Block block) {
  const uint64_t token = nextToken_++;
  observers_.push_back({token, std::move(name), object, std::make_shared<const Block>(std::move(block))});
  return token;
}

void NotificationCenter::removeObserver(uint64_t token) {
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const std::string& name, const void* object) {
  // A copy of the matching blocks: an observer may add or remove observers,
  // which must not pull the list from under this loop.
  std::vector<std::shared_ptr<const Block>> matching;
  for (const Observer& o : observers_) {
    if (o.name == name && (o.object == nullptr || o.object == object)) matching.push_back(o.block);
  }
  const Notification notification{name, object};
  for (const auto& block : matching) (*block)(notification);
}

size_t NotificationCenter::observerCount(const std::string& name) const {
  return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(),
                                           [&name](const Observer& o) { return o.name == name; }));
}

NotificationCenter& defaultCenter() {
  static NotificationCenter* const instance = new NotificationCenter;
  return *instance;
}

}  // namespace desktop
