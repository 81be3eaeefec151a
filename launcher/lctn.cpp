// lctn: the command that drives the application from a terminal. It makes
// the process fit to run the host, then hands the whole process over to the
// host's command-line mode: no fork, no exec, the same process and thread.
#include "host_framework.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The global services the application cannot do without: opening documents
// and applications through the desktop, and drawing on the screen.
constexpr const char* services[] = {
    "com.apple.coreservices.launchservicesd",
    "com.apple.windowserver.active",
};

// The extra argument of the sandbox check is the name of a global service.
constexpr int sandboxFilterGlobalName = 2;

// "can’t" with U+2019, spelt out in UTF-8 so the bytes do not depend on the
// compiler's character sets.
#define LCTN_REFUSAL "Lectern can\xE2\x80\x99" "t start inside this sandbox. Run lctn outside the sandbox."
constexpr char refusalJson[] = "{\"error\":{\"code\":\"unavailable\",\"message\":\"" LCTN_REFUSAL "\"}}";
constexpr char refusalPlain[] = "unavailable: " LCTN_REFUSAL "\n";
#undef LCTN_REFUSAL

// Writable, like the strings of the vector the kernel gives a program: a
// host may rewrite its arguments in place.
char commandMarker[] = LCTN_COMMAND_MARKER;
char argumentsMarker[] = LCTN_ARGUMENTS_MARKER;
char programName[] = "lctn";

// The vector handed to the host. The host keeps using it until the process
// ends, so it is never freed; holding it here keeps it reachable.
char** hostArguments = nullptr;

// A program started with a standard descriptor closed would have the first
// file it opens take that descriptor, and then write its output into it.
// Each "/dev/null" lands in the missing slot: open returns the lowest free
// descriptor and the slots are walked upwards.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

using SandboxCheck = int (*)(pid_t, const char*, int, ...);

// 1 when the sandbox would deny the lookup of `service`. Both the check and
// its no-report flag are found at run time, so that a denial is not logged as
// a violation and so that a system without them (answering -1, an error of
// the check) lets the application start.
int checkLookup(const char* service) {
  static const auto check = reinterpret_cast<SandboxCheck>(dlsym(RTLD_DEFAULT, "sandbox_check"));
  static const auto noReport = static_cast<const int*>(dlsym(RTLD_DEFAULT, "SANDBOX_CHECK_NO_REPORT"));
  if (!check || !noReport) return -1;
  return check(getpid(), "mach-lookup", *noReport | sandboxFilterGlobalName, service);
}

bool sandboxStopsTheApp() {
  for (const char* service : services) {
    if (checkLookup(service) == 1) return true;
  }
  return false;
}

bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

constexpr char outOfMemory[] = "lctn: is out of memory\n";
constexpr int outOfMemoryStatus = 127;

// The status of a launcher whose host library is missing or cannot be
// loaded. Left to the dynamic loader, that failure would end the process with
// 127 before main, the launcher's own status for running out of memory.
constexpr int hostMissingStatus = 126;

// The host library is loaded here rather than by the dynamic loader at start,
// so that a missing or broken one is reported by the launcher itself. It is
// found as the run path $ORIGIN/../Frameworks would find it: beside the
// folder of the launcher's real location, whatever link it was started by.
// Its symbols are made global: the modules its runtime loads later resolve
// their Node-API functions against it.
struct Host {
  decltype(&ElectronMain) electronMain = nullptr;
  decltype(&bundleInfoOfMainBundle) infoOfMainBundle = nullptr;
  decltype(&bundleInfoSetBoolean) setBoolean = nullptr;
};

bool loadHost(Host& host) {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  const char* problem = "the launcher cannot find its own location";
  // A path that fills the buffer may have been cut short.
  if (length >= static_cast<ssize_t>(sizeof executable) - 1) length = -1;
  if (length > 0) {
    executable[length] = '\0';
    char* slash = std::strrchr(executable, '/');
    static constexpr char relative[] = "/../Frameworks/libelectron_framework.so";
    if (slash && static_cast<size_t>(slash - executable) + sizeof relative <= sizeof executable) {
      std::memcpy(slash, relative, sizeof relative);
      dlerror();
      if (void* library = dlopen(executable, RTLD_NOW | RTLD_GLOBAL)) {
        host.electronMain = reinterpret_cast<decltype(host.electronMain)>(dlsym(library, "ElectronMain"));
        host.infoOfMainBundle = reinterpret_cast<decltype(host.infoOfMainBundle)>(dlsym(library, "bundleInfoOfMainBundle"));
        host.setBoolean = reinterpret_cast<decltype(host.setBoolean)>(dlsym(library, "bundleInfoSetBoolean"));
        if (host.electronMain && host.infoOfMainBundle && host.setBoolean) return true;
        problem = "it lacks ElectronMain or the bundle dictionary";
      } else {
        const char* error = dlerror();
        problem = error ? error : "it cannot be loaded";
      }
    }
  }
  if (length > 0) {
    std::fprintf(stderr, "lctn: cannot load its host library %s: %s\n", executable, problem);
  } else {
    std::fprintf(stderr, "lctn: cannot load its host library: %s\n", problem);
  }
  return false;
}

// The host runs as an agent application: no Dock icon, not in Force Quit.
// Only the dictionary in memory changes, never the bundle on disk. False
// when the dictionary had no memory for the key.
bool markAsAgent(const Host& host) {
  BundleInfo* info = host.infoOfMainBundle();
  return !info || host.setBoolean(info, "LSUIElement", true);
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();

  if (sandboxStopsTheApp()) {
    if (argc > 1 && asksForJson(argc, argv)) {
      std::puts(refusalJson);
    } else {
      std::fputs(refusalPlain, stderr);
    }
    return 2;
  }

  // A program may be started with no arguments at all, not even its name;
  // the host still needs a name first and a terminator last.
  if (argc < 1) {
    static char* nameOnly[] = {programName, nullptr};
    argc = 1;
    argv = nameOnly;
  }

  hostArguments = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 3, sizeof(char*)));
  if (!hostArguments) {
    std::fputs(outOfMemory, stderr);
    return outOfMemoryStatus;
  }
  hostArguments[0] = argv[0];
  hostArguments[1] = commandMarker;
  hostArguments[2] = argumentsMarker;
  if (argc >= 2) std::memcpy(hostArguments + 3, argv + 1, static_cast<size_t>(argc - 1) * sizeof(char*));

  // Neither may reach the host from the user's shell: one would make it run
  // as a plain script runtime, the other would pass options to its runtime.
  unsetenv("ELECTRON_RUN_AS_NODE");
  unsetenv("NODE_OPTIONS");

  Host host;
  if (!loadHost(host)) return hostMissingStatus;

  if (!markAsAgent(host)) {
    std::fputs(outOfMemory, stderr);
    return outOfMemoryStatus;
  }

  return host.electronMain(argc + 2, hostArguments);
}
