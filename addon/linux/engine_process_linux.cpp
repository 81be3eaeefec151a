/*
 * Spawns the helper with one end of a stream socket pair as its descriptor 3 and returns the other
 * end with the pid. Both then belong to the caller, who must close the descriptor and pass the pid
 * to reapHelper(), or the ended child stays a zombie.
 */
#include "engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace engine_proxy {

std::optional<Started> startHelper(const std::string& path, std::string& failure) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    failure = std::string("no socket for the engine helper: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The child's end must not already be descriptor 3, or dup2 would leave
  // its close-on-exec flag in place.
  int child = pair[1];
  if (child == 3) {
    child = fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
    close(pair[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The engine's own warnings are not the host's to show.
  if (std::getenv("STAGEGLASS_ENGINE_STDERR") == nullptr)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across exec, so the child gets an empty mask and
  // default actions whatever the host has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--channel"), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While a copy of the child's end stayed open here, the helper's exit would not show as end of
  // stream on pair[0].
  close(child);
  if (failed != 0) {
    close(pair[0]);
    failure = "the engine helper " + path + " would not start: " + std::strerror(failed);
    return std::nullopt;
  }
  return Started{pid, pair[0]};
}

void reapHelper(pid_t pid) {
  // For 0 or a negative pid, kill() signals whole groups of processes, so such values stop here.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace engine_proxy
