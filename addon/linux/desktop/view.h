// Windows and views as the desktop model holds them, after AppKit's model: a
// window owns its content view, a view owns its subviews (back to front) and
// knows its superview weakly; a view's window is the window at the root of
// its chain of superviews.
//
// Window handles hold a view's address. The registry of live views lets a
// handle be checked before anything is dereferenced: an address that is not
// a live view, stale or forged, answers "no view".
//
// Everything here is used on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace desktop {

struct Point {
  double x = 0;
  double y = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Ids of views and windows: positive, unique for the life of the process,
// never reused.
uint64_t nextId();

class Window;

class View : public std::enable_shared_from_this<View> {
 public:
  // Every view is made through here, so that the registry knows it.
  template <class T = View, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    std::shared_ptr<T> view(new T(std::forward<Args>(args)...));
    view->enlist();
    return view;
  }

  // The live view at `address`, or null for an address that is none.
  static std::shared_ptr<View> live(uintptr_t address);
  // The live view with this id, or null.
  static std::shared_ptr<View> withId(uint64_t id);
  // Every live view, oldest first.
  static std::vector<std::shared_ptr<View>> liveViews();

  // A view's memory is not handed out again until many other views have
  // died after it: a handle that outlived its view keeps naming no view,
  // instead of a newer one made at the same address.
  static void* operator new(size_t size);
  static void operator delete(void* memory, size_t size) noexcept;
  // How many freed views may be held back, and how many are now: once a
  // process has freed that many, the figure stays at the limit.
  static constexpr size_t retiredLimit = 4096;
  static size_t retiredCount();

  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  uint64_t id() const { return id_; }
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(this); }
  virtual const char* kind() const { return "view"; }

  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame) { frame_ = frame; }
  // The view's own space: origin (0, 0), the frame's size.
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  bool isFlipped() const { return flipped_; }

  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // The window at the root of the superview chain, or null.
  std::shared_ptr<Window> window() const;

  // Adds `view` on top of the subviews, or just above `sibling` when that is
  // one of them. A view that has a superview leaves it first.
  void addSubview(const std::shared_ptr<View>& view, const View* above = nullptr);
  // Harmless for a view with no superview.
  void removeFromSuperview();

  // Conversions between this view's space and another's, through the base
  // space of the window (unflipped, origin at the bottom left of the content
  // view): `to` null means that base space. Each step applies the view's
  // frame in its superview and turns the y axis over where one of the two is
  // flipped and the other is not. Views of different trees meet in their
  // roots' base spaces, as views of different windows would.
  Rect convertRect(Rect rect, const View* to) const;
  Point convertPoint(Point point, const View* to) const;

  // The frontmost view at `point`, given in the superview's space (the base
  // space for a view with none), or null. A hidden view and everything in it
  // is never hit; a view is hit where its bounds hold the point and none of
  // its subviews, front to back, is hit there.
  virtual std::shared_ptr<View> hitTest(Point point);

  // Ends the view for every holder of its address: it leaves its superview
  // and the registry at once, so its handle is stale from now on, even while
  // some owner still keeps the object itself.
  void destroy();

 protected:
  View(Rect frame, bool flipped);

 private:
  friend class Window;
  void enlist();
  // One step of the conversions: between this view's space and its
  // superview's.
  Rect toSuperview(Rect rect) const;
  Rect fromSuperview(Rect rect) const;

  uint64_t id_;
  Rect frame_;
  bool flipped_;
  double alpha_ = 1.0;
  bool hidden_ = false;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<Window> window_;  // set on a window's content view only
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> make(std::shared_ptr<View> contentView);
  ~Window();

  uint64_t id() const { return id_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  bool isOpen() const { return contentView_ != nullptr; }
  // The frontmost view at `point` of the base space, or null.
  std::shared_ptr<View> hitTest(Point point) const;
  // The window lets go of its views; they are in no window afterwards.
  void close();

  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setAccessibilityElement(bool element) { accessibilityElement_ = element; }
  const std::vector<uint64_t>& accessibilityChildren() const { return accessibilityChildren_; }
  void setAccessibilityChildren(std::vector<uint64_t> children) { accessibilityChildren_ = std::move(children); }

 private:
  Window() = default;

  uint64_t id_ = nextId();
  std::shared_ptr<View> contentView_;
  bool accessibilityElement_ = true;
  std::vector<uint64_t> accessibilityChildren_;
};

}  // namespace desktop
