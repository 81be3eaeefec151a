#include "desktop/view.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "desktop/engine_link.h"

namespace desktop {

namespace {

// Address to view. Entries are added when a view is made and removed when it
// is destroyed, so a lookup never hands out a dead object.
std::unordered_map<uintptr_t, std::weak_ptr<View>>& registry() {
  static auto* const views = new std::unordered_map<uintptr_t, std::weak_ptr<View>>;
  return *views;
}

// Freed views held back from the allocator: a ring of fixed room, the
// oldest at `oldest`, set up before any code runs. Holding one back never
// allocates, since operator delete cannot report memory running out (an
// exception there ends the process). Reachable from here, so the held
// views are never counted as leaks.
struct Quarantine {
  std::array<void*, View::retiredLimit> slots;
  size_t oldest;
  size_t count;
};
constinit Quarantine quarantine{};

}  // namespace

void* View::operator new(size_t size) { return ::operator new(size); }

void View::operator delete(void* memory, size_t) noexcept {
  auto& retired = quarantine;
  if (retired.count < retiredLimit) {
    retired.slots[(retired.oldest + retired.count) % retiredLimit] = memory;
    ++retired.count;
    return;
  }
  // Full: the newest takes the oldest's place, which goes back.
  void* const released = retired.slots[retired.oldest];
  retired.slots[retired.oldest] = memory;
  retired.oldest = (retired.oldest + 1) % retiredLimit;
  ::operator delete(released);
}

size_t View::retiredCount() { return quarantine.count; }

uint64_t nextId() {
  static uint64_t last = 0;
  return ++last;
}

View::View(Rect frame, bool flipped) : id_(nextId()), frame_(frame), flipped_(flipped) {}

// The erase does nothing if destroy() already removed the entry. A child that another owner keeps
// becomes the root of its own tree.
View::~View() {
  registry().erase(address());
  for (auto& child : subviews_) child->superview_.reset();
}

// Cannot be done in the constructor: weak_from_this() is empty until a shared_ptr owns the object.
void View::enlist() { registry()[address()] = weak_from_this(); }

std::shared_ptr<View> View::live(uintptr_t address) {
  auto& views = registry();
  auto found = views.find(address);
  if (found == views.end()) return nullptr;
  // Gives null if the last owner has gone but the destructor has not yet removed the entry.
  return found->second.lock();
}

std::shared_ptr<View> View::withId(uint64_t id) {
  for (const auto& [address, entry] : registry()) {
    auto view = entry.lock();
    if (view && view->id() == id) return view;
  }
  return nullptr;
}

std::vector<std::shared_ptr<View>> View::liveViews() {
  std::vector<std::shared_ptr<View>> views;
  for (const auto& [address, entry] : registry()) {
    if (auto view = entry.lock()) views.push_back(std::move(view));
  }
  // The hash map has no useful order; ids rise as views are constructed, so sorting by id puts the
  // oldest first.
  std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
  return views;
}

void View::destroy() {
  // Leaving the superview may drop the last other owner, and address() is still needed after that.
  auto keep = shared_from_this();
  removeFromSuperview();
  registry().erase(address());
}

std::shared_ptr<Window> View::window() const {
  const View* top = this;
  while (auto parent = top->superview_.lock()) top = parent.get();
  // Only the root's window_ is consulted, so a view deeper in the tree needs no update when its
  // root changes window.
  return top->window_.lock();
}

void View::addSubview(const std::shared_ptr<View>& view, const View* above) {
  if (!view || view.get() == this) return;
  // A view cannot hold one of its own ancestors.
  for (auto up = superview(); up; up = up->superview()) {
    // Accepting an ancestor would close a loop of strong references, and the walks up the
    // superview chain would never end.
    if (up == view) return;
  }
  // The argument may refer to an element of the very list that the removal erases from, so a copy
  // is taken first.
  std::shared_ptr<View> keep = view;
  keep->removeFromSuperview();
  // Positions are looked up only after the removal, which may have changed this same list. If
  // `above` is the view itself it is no longer found, and the view goes on top.
  auto at = subviews_.end();
  if (above != nullptr) {
    auto sibling = std::find_if(subviews_.begin(), subviews_.end(),
                                [above](const std::shared_ptr<View>& v) { return v.get() == above; });
    if (sibling != subviews_.end()) at = sibling + 1;
  }
  subviews_.insert(at, keep);
  keep->superview_ = weak_from_this();
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  auto self = std::find_if(siblings.begin(), siblings.end(),
                           [this](const std::shared_ptr<View>& v) { return v.get() == this; });
  // Erasing may drop the last strong reference to this view.
  if (self != siblings.end()) {
    // Moved out first, so that if this was the last owner the view is destroyed at the end of the
    // block, once the list is whole again.
    std::shared_ptr<View> last = std::move(*self);
    siblings.erase(self);
  }
}

Rect View::toSuperview(Rect rect) const {
  auto parent = superview();
  const bool parentFlipped = parent ? parent->isFlipped() : false;
  Rect out = rect;
  out.x = frame_.x + rect.x;
  // When the two axes differ, the rectangle's far edge becomes its origin: with frame y 10 and
  // height 100, a rect at y 20 of height 30 lands at 10 + 100 - 20 - 30 = 60. fromSuperview takes
  // 60 back to 20.
  out.y = flipped_ == parentFlipped ? frame_.y + rect.y : frame_.y + frame_.height - rect.y - rect.height;
  return out;
}

// Turning the y axis over is its own inverse, so only the offset differs.
Rect View::fromSuperview(Rect rect) const {
  auto parent = superview();
  const bool parentFlipped = parent ? parent->isFlipped() : false;
  Rect out = rect;
  out.x = rect.x - frame_.x;
  out.y = flipped_ == parentFlipped ? rect.y - frame_.y : frame_.y + frame_.height - rect.y - rect.height;
  return out;
}

Rect View::convertRect(Rect rect, const View* to) const {
  for (const View* step = this; step != nullptr; step = step->superview().get()) rect = step->toSuperview(rect);
  if (to == nullptr) return rect;
  // The chain is collected from `to` up to its root but applied from the root down, since each
  // fromSuperview step expects a rect in the superview's space.
  std::vector<const View*> chain;
  for (const View* step = to; step != nullptr; step = step->superview().get()) chain.push_back(step);
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) rect = (*step)->fromSuperview(rect);
  return rect;
}

Point View::convertPoint(Point point, const View* to) const {
  const Rect r = convertRect(Rect{point.x, point.y, 0, 0}, to);
  return {r.x, r.y};
}

std::shared_ptr<View> View::hitTest(Point point) {
  if (hidden_) return nullptr;
  const Rect local = fromSuperview(Rect{point.x, point.y, 0, 0});
  // Half-open ranges: in a view 100 wide, x 0 is inside and x 100 is not. The negated form also
  // rejects NaN.
  if (!(local.x >= 0 && local.x < frame_.width && local.y >= 0 && local.y < frame_.height)) return nullptr;
  // A subview's hit test may change the tree; walk a copy.
  const auto children = subviews_;
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    if (auto hit = (*child)->hitTest(Point{local.x, local.y})) return hit;
  }
  return shared_from_this();
}

std::shared_ptr<View> Window::hitTest(Point point) const {
  return contentView_ ? contentView_->hitTest(point) : nullptr;
}

std::shared_ptr<Window> Window::make(std::shared_ptr<View> contentView) {
  std::shared_ptr<Window> window(new Window);
  if (contentView) {
    // window() reads the link at the root only, so the content view must have no superview.
    contentView->removeFromSuperview();
    contentView->window_ = window;
  }
  window->contentView_ = std::move(contentView);
  return window;
}

// Harmless after an explicit close(), which leaves contentView_ null.
Window::~Window() { close(); }

void Window::close() {
  if (!contentView_) return;
  contentView_->window_.reset();
  contentView_.reset();
  if (auto* link = engineLink()) link->windowClosed(id_);
}

}  // namespace desktop
