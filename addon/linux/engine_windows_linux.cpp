/*
 * Keeps a record of the helper's windows by model window id, each stamped with the helper run it
 * was asked of. realWindow sends the request and returns without waiting, windowOpened fills in
 * the answer, and windowFor waits for that answer if it is still due. Records from another run
 * match nothing and are swept on the next realWindow call.
 */
#include "engine_windows.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine_connection.h"
#include "engine_view.h"

namespace engine_proxy {
namespace {

namespace wire = engine_protocol;

struct NativeWindow {
  // Weak, so that a record does not keep a model window alive.
  std::weak_ptr<desktop::Window> model;
  uint32_t generation = 0;
  bool answered = false;  // the helper has said whether it made the window
  uint32_t xid = 0;       // 0 while unanswered, or when it could not be made
};
std::map<uint64_t, NativeWindow> nativeWindows;

void sweepWindows() {
  for (auto it = nativeWindows.begin(); it != nativeWindows.end();) {
    auto window = it->second.model.lock();
    const bool current = generation() != 0 && it->second.generation == generation();
    if (window && window->isOpen() && current) {
      ++it;
      continue;
    }
    // Only the run that was asked for the window is told to close it.
    if (current) send(wire::CloseWindow{.window = wireId(it->first)});
    it = nativeWindows.erase(it);
  }
}

NativeWindow* entryFor(uint32_t wire) {
  for (auto& [id, entry] : nativeWindows) {
    if (wireId(id) == wire && entry.generation == generation()) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<uint32_t> realWindow(const std::shared_ptr<desktop::Window>& window) {
  sweepWindows();
  if (!window || !window->isOpen() || !start()) return std::nullopt;
  const uint32_t id = wireId(window->id());
  if (id == 0) return std::nullopt;
  auto found = nativeWindows.find(window->id());
  if (found != nativeWindows.end()) {
    // A refusal stays on record, so the same run is not asked again; an unanswered request counts
    // as a window.
    if (found->second.answered && found->second.xid == 0) return std::nullopt;
    return id;
  }
  // The content view's size, at scale 1.
  const auto size = window->contentView()->frame();
  // Sizes are rounded and kept within 1 to 16384: 0.4 becomes 1, and 20000 becomes 16384.
  const auto clamp = [](double value) { return static_cast<uint32_t>(std::clamp(std::round(value), 1.0, 16384.0)); };
  // Recorded after start(), so the generation is that of the helper now running.
  nativeWindows[window->id()] = {window, generation()};
  send(wire::OpenWindow{.window = id, .width = clamp(size.width), .height = clamp(size.height)});
  return id;
}

void windowOpened(uint32_t window, uint32_t xid) {
  // An answer for a window closed in the meantime finds no record and is dropped.
  if (NativeWindow* entry = entryFor(window)) {
    entry->answered = true;
    entry->xid = xid;
  }
}

std::optional<uint32_t> windowFor(const std::shared_ptr<desktop::Window>& window) {
  auto id = realWindow(window);
  if (!id) return std::nullopt;
  NativeWindow* entry = entryFor(*id);
  if (entry == nullptr) return std::nullopt;
  if (!entry->answered) {
    // The request already went out in realWindow, so this only waits, with nothing to send.
    auto answer = exchange({}, [id](const wire::Message& m) {
      auto* opened = std::get_if<wire::WindowOpened>(&m);
      return opened != nullptr && opened->window == *id;
    });
    const auto* opened = answer ? std::get_if<wire::WindowOpened>(&*answer) : nullptr;
    if (opened == nullptr) return std::nullopt;
    windowOpened(opened->window, opened->xid);
    // The wait may have ended the helper, and its windows with it.
    entry = entryFor(*id);
    if (entry == nullptr) return std::nullopt;
  }
  if (entry->xid == 0) return std::nullopt;
  return entry->xid;
}

void windowClosed(uint64_t windowId) {
  auto found = nativeWindows.find(windowId);
  if (found == nativeWindows.end()) return;
  // Erasing the record below keeps a later sweep from sending a second close.
  if (generation() != 0 && found->second.generation == generation()) send(wire::CloseWindow{.window = wireId(windowId)});
  nativeWindows.erase(found);
}

void forgetWindows() { nativeWindows.clear(); }

}  // namespace engine_proxy
