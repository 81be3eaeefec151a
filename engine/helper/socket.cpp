#include "socket.h"

#include <glib-unix.h>
#include <sys/socket.h>

#include <cerrno>

namespace helper {
namespace {

int channel = -1;
std::string outbox;
guint writeWatch = 0;
engine_protocol::FrameReader inbox;
Received deliver = nullptr;
void (*hostGone)() = nullptr;

gboolean writable(gint, GIOCondition, gpointer);

void flush(const std::string& bytes) {
  if (bytes.empty() || channel < 0) return;
  outbox += bytes;
  while (!outbox.empty()) {
    const ssize_t wrote = ::send(channel, outbox.data(), outbox.size(), MSG_NOSIGNAL);
    if (wrote > 0) {
      outbox.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hostGone();
  }
  if (!outbox.empty() && writeWatch == 0)
    writeWatch = g_unix_fd_add(channel, G_IO_OUT, writable, nullptr);
}

gboolean writable(gint, GIOCondition, gpointer) {
  writeWatch = 0;
  flush({});
  if (!outbox.empty()) {
    // flush() found the socket full again and added a new watch; this one ends.
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_REMOVE;
}

gboolean readable(gint, GIOCondition condition, gpointer) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(channel, buffer, sizeof buffer, 0);
    if (got > 0) {
      inbox.feed(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hostGone();  // the host is gone
  }
  while (auto body = inbox.next()) {
    if (auto message = engine_protocol::decode(*body)) deliver(*message);
  }
  // A stream that can no longer be followed is a host that cannot be served.
  if (inbox.broken()) hostGone();
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) hostGone();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void openChannel(int fd, Received received, void (*ended)()) {
  channel = fd;
  deliver = received;
  hostGone = ended;
  g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);
}

void sendFrame(std::string bytes) { flush(bytes); }

}  // namespace helper
