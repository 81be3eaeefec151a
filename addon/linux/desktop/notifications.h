// The application's notification center, after Foundation's: observers
// registered for a name (and a sender, or any sender) run synchronously on
// the thread that posts, in the order they were added.
//
// Used on the main thread only.
#pragma once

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

  // `object` null observes every sender. An observer stays for the life of
  // the process: nothing here ever needs one gone.
  void addObserver(std::string name, const void* object, Block block);
  // Runs the observers registered when the post begins; one added by an
  // observer takes effect from the next post.
  void post(const std::string& name, const void* object = nullptr);

 private:
  struct Observer {
    std::string name;
    const void* object;
    std::shared_ptr<const Block> block;
  };
  std::vector<Observer> observers_;
};

// The process's default center. Never destroyed.
NotificationCenter& defaultCenter();

}  // namespace desktop
