// The host library of the bundle: runs the application in <bundle>/Resources/app
// on an embedded Node runtime, in the calling process and on the calling
// thread, and returns the application's exit status.
//
// The runtime's own option parsing sees only argv[0]: every argument after
// "--" is the application's, so "--inspect", "-e" or "--max-old-space-size"
// typed by a user reach process.argv and never Node. NODE_OPTIONS is not read
// either, and the global module folders ($HOME/.node_modules, NODE_PATH) are
// not searched: what the application loads comes from its own folder.
#include "host_framework.h"
#include "json_text.h"
#include "start_app_script.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <node.h>

namespace {

// OpenSSL is left to set itself up on first use: set up eagerly it costs
// most of the runtime's start, and crypto works the same either way.
constexpr auto processFlags = static_cast<node::ProcessInitializationFlags::Flags>(
    node::ProcessInitializationFlags::kDisableCLIOptions | node::ProcessInitializationFlags::kDisableNodeOptionsEnv |
    node::ProcessInitializationFlags::kNoInitOpenSSL);

constexpr auto environmentFlags = static_cast<node::EnvironmentFlags::Flags>(
    node::EnvironmentFlags::kDefaultFlags | node::EnvironmentFlags::kNoGlobalSearchPaths);

// The bundle's folder: two levels above this library's real location
// (<bundle>/Frameworks/libelectron_framework.so), whatever links led here.
std::string bundleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&bundleFolder), &info) == 0 || !info.dli_fname) return {};
  char* real = realpath(info.dli_fname, nullptr);
  if (!real) return {};
  std::string folder(real);
  std::free(real);
  for (int level = 0; level < 2; ++level) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.erase(slash == 0 ? 1 : slash);
  }
  return folder;
}

std::string startScript(const std::string& bundle) {
  std::string script = "const bundle = { path: ";
  lctn::appendJson(script, bundle.c_str());
  script += ", app: ";
  lctn::appendJson(script, (bundle + "/Resources/app").c_str());
  script += ", agent: ";
  const int agent = bundleInfoBoolean(bundleInfoOfMainBundle(), "LSUIElement");
  script += agent == 1 ? "true" : agent == 0 ? "false" : "null";
  script += " };\n";
  script += lctn::startAppScript;
  return script;
}

void report(const char* program, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

// One environment from start to its end. process.exit and an uncaught
// exception (or unhandled rejection) end it through the exit handler, which
// stops the environment instead of ending the process, so that the status
// comes back to the launcher; otherwise it ends when the event loop has
// nothing left, with process.exitCode.
int runEnvironment(node::MultiIsolatePlatform* platform, const std::vector<std::string>& args, const std::string& script) {
  std::optional<int> exitStatus;
  std::vector<std::string> errors;
  std::unique_ptr<node::CommonEnvironmentSetup> setup =
      node::CommonEnvironmentSetup::Create(platform, &errors, args, std::vector<std::string>{}, environmentFlags);
  if (!setup) {
    report(args[0].c_str(), errors);
    return 1;
  }
  node::Environment* env = setup->env();
  v8::Isolate* isolate = setup->isolate();
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    v8::Context::Scope contextScope(setup->context());

    node::SetProcessExitHandler(env, [&exitStatus](node::Environment* stopping, int status) {
      if (!exitStatus) exitStatus = status;
      node::Stop(stopping);
    });
    // A failed start has already gone through the exit handler.
    (void)node::LoadEnvironment(env, script.c_str());
    if (!exitStatus) {
      const v8::Maybe<int> status = node::SpinEventLoop(env);
      if (!exitStatus) exitStatus = status.FromMaybe(1);
    }
  }
  setup.reset();
  return *exitStatus;
}

int runApplication(int argc, char** argv) {
  const std::string bundle = bundleFolder();
  if (bundle.empty()) {
    std::fprintf(stderr, "%s: the host library cannot find its own bundle\n", argv[0]);
    return 1;
  }
  const std::string script = startScript(bundle);

  const std::unique_ptr<node::InitializationResult> initialised =
      node::InitializeOncePerProcess(std::vector<std::string>{argv[0]}, processFlags);
  report(argv[0], initialised->errors());
  if (initialised->early_return()) return initialised->exit_code();

  const int status = runEnvironment(initialised->platform(), std::vector<std::string>(argv, argv + argc), script);
  node::TearDownOncePerProcess();
  return status;
}

}  // namespace

extern "C" int ElectronMain(int argc, char** argv) {
  const char* program = argc >= 1 && argv && argv[0] ? argv[0] : "lctn";
  const bool commandLine = argc >= 3 && argv && argv[1] && argv[2] && std::strcmp(argv[1], LCTN_COMMAND_MARKER) == 0 &&
                           std::strcmp(argv[2], LCTN_ARGUMENTS_MARKER) == 0;
  if (!commandLine) {
    std::fprintf(stderr, "%s: this host runs only the command-line mode: start it with lctn\n", program);
    return 1;
  }
  // The runtime can be set up once in a process, and the vector is kept
  // for the life of the process: a second entry has nothing to run on.
  static bool entered = false;
  if (entered) {
    std::fprintf(stderr, "%s: the host has already run the application in this process\n", program);
    return 1;
  }
  entered = true;
  try {
    return runApplication(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: the host is out of memory\n", program);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: the host could not run the application: %s\n", program, error.what());
  }
  return 1;
}
