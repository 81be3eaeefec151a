#include "socket.h"

#include <glib-unix.h>

#include <memory>

#include "channel.h"

namespace helper {
namespace {

// The channel's wishes, as GLib sources on the default main context.
class GlibLoop final : public engine_channel::Loop {
 public:
  explicit GlibLoop(int fd) : fd_(fd) {}

  void watch(bool readable, bool writable) override {
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    if (!readable && !writable) return;
    // Hang-up and error are reported as readable: the read finds out which.
    const auto condition = static_cast<GIOCondition>((readable ? G_IO_IN | G_IO_HUP | G_IO_ERR : 0) |
                                                     (writable ? G_IO_OUT : 0));
    watch_ = g_unix_fd_add(fd_, condition, ready, this);
  }

  void remind(std::optional<engine_channel::Clock::duration> after) override {
    if (reminder_ != 0) g_source_remove(reminder_);
    reminder_ = 0;
    if (!after) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*after).count();
    reminder_ = g_timeout_add(static_cast<guint>(ms), reminded, this);
  }

  std::unique_ptr<engine_channel::Channel> channel;

 private:
  static gboolean ready(gint, GIOCondition condition, gpointer self);
  static gboolean reminded(gpointer self);

  int fd_;
  guint watch_ = 0;
  guint reminder_ = 0;
};

GlibLoop* loop = nullptr;
// The source that writes what was queued, once per turn of the main loop.
guint flushing = 0;

gboolean flushQueued(gpointer) {
  flushing = 0;
  loop->channel->writable();
  return G_SOURCE_REMOVE;
}
Received deliver = nullptr;
void (*hostGone)() = nullptr;

// Hands on what arrived, in order; once the channel has ended and all it
// read is taken, the host is gone (or cannot be served).
void takeIn() {
  while (auto body = loop->channel->next()) {
    if (auto message = engine_protocol::decode(*body)) deliver(*message);
  }
  if (!loop->channel->open()) hostGone();
}

gboolean GlibLoop::ready(gint, GIOCondition condition, gpointer self) {
  auto& channel = *static_cast<GlibLoop*>(self)->channel;
  // The source stays: the channel removes it through `watch` when its wish
  // changes, which it may do inside these calls.
  if ((condition & G_IO_OUT) != 0) channel.writable();
  if ((condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) channel.readable();
  takeIn();
  return G_SOURCE_CONTINUE;
}

gboolean GlibLoop::reminded(gpointer self) {
  auto* glib = static_cast<GlibLoop*>(self);
  // Spent as it fires; the channel asks again if it wants another.
  glib->reminder_ = 0;
  glib->channel->tick();
  takeIn();
  return G_SOURCE_REMOVE;
}

}  // namespace

void openChannel(int fd, Received received, void (*ended)()) {
  deliver = received;
  hostGone = ended;
  loop = new GlibLoop(fd);
  loop->channel = std::make_unique<engine_channel::Channel>(fd, *loop, engine_channel::stallLimit);
}

bool sendFrame(std::string bytes) {
  // A frame no reader would take (an empty one: too large to encode) is
  // refused, and the stream goes on.
  if (loop == nullptr) return false;
  // The first frame of a turn of the main loop goes out at once, so a lone
  // message (a key the page made a command of) waits for nothing. What
  // follows it within the same turn (a page posting in a loop) is queued
  // and written first thing on the next turn, ahead of everything else:
  // in one write, waking the host once more rather than once a message.
  if (flushing != 0) return loop->channel->queue(std::move(bytes));
  if (!loop->channel->send(std::move(bytes))) return false;
  flushing = g_idle_add_full(G_PRIORITY_HIGH, flushQueued, nullptr, nullptr);
  return true;
}

}  // namespace helper
