// The engine helper: a process of its own that owns GTK 3 and WebKitGTK and
// runs their main loop, serving one host process over the socket it was
// started with (descriptor 3). It makes top-level windows and web views as
// the host asks, reports what the pages do, and holds every decision WebKit
// lets it keep until the host has answered it.
//
// The host is trusted to have started it but not to be well-formed: a
// message that does not decode is dropped, and one naming an unknown window,
// view or request does nothing. When the host goes away (the socket ends)
// the helper ends too, and its web processes with it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "embedding.h"
#include "shared.h"
#include "socket.h"
#include "views.h"

namespace {

void quit() {
  // WebKit ends its web processes as the UI process exits.
  _exit(0);
}

void initializeExtensions(WebKitWebContext* web, gpointer folder) {
  webkit_web_context_set_web_extensions_directory(web, static_cast<const char*>(folder));
  webkit_web_context_set_web_extensions_initialization_user_data(web, g_variant_new_string(engine_shared::inputWorld));
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the host with the channel as descriptor 3 and "--channel".
  if (argc != 2 || std::string(argv[1]) != "--channel") return 2;
  const int channel = 3;
  if (fcntl(channel, F_GETFD) < 0) return 2;
  const pid_t parent = getppid();
  // SIGKILL, not a signal that could be caught or left pending: a helper
  // that is stopped, or too busy to read its channel's end, still ends with
  // its host, and its web processes follow once their channel to it closes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 0;
  fcntl(channel, F_SETFL, fcntl(channel, F_GETFL) | O_NONBLOCK);
  fcntl(channel, F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  // Placement by window ids is an X11 matter.
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) {
    // No display: the host learns it from the channel closing.
    return 3;
  }

  helper::tolerateVanishedWindows();
  helper::onHostGone(helper::hostVanished);

  char* self = g_file_read_link("/proc/self/exe", nullptr);
  char* folder = self ? g_path_get_dirname(self) : g_strdup(".");
  char* extensions = g_build_filename(folder, engine_shared::extensionFolder, nullptr);
  g_free(folder);
  g_free(self);

  helper::context = webkit_web_context_new_ephemeral();
  g_signal_connect(helper::context, "initialize-web-extensions", G_CALLBACK(initializeExtensions), extensions);
  webkit_web_context_set_cache_model(helper::context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  helper::openChannel(channel, helper::handle, quit);
  gtk_main();
  return 0;
}
