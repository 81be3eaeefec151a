// The application's notification center, after Foundation's: observers
// registered for a name (and a sender, or any sender) run synchronously on
// the thread that posts, in the order they were added.
//
// Used on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

// Posted when a menu of the process (the menu bar, a context menu, a pop-up
// menu) begins and ends tracking the user's input.
inline constexpr const char* menuDidBeginTrackingNotification = "NSMenuDidBeginTrackingNotification";
inline constexpr const char* menuDidEndTrackingNotification = "NSMenuDidEndTrackingNotification";

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  // `object` null observes every sender. The token removes the observer.
  uint64_t addObserver(std::string name, const void* object, Block block);
  void removeObserver(uint64_t token);
  // Runs the observers registered when the post begins; one added or removed
  // by an observer takes effect from the next post.
  void post(const std::string& name, const void* object = nullptr);
  size_t observerCount(const std::string& name) const;

 private:
  struct Observer {
    uint64_t token;
    std::string name;
    const void* object;
    std::shared_ptr<const Block> block;
  };
  std::vector<Observer> observers_;
  uint64_t nextToken_ = 1;
};

// The process's default center. Never destroyed.
NotificationCenter& defaultCenter();

}  // namespace desktop
