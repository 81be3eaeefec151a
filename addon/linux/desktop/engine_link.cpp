/*
 * Picks the engine for the whole process and holds the pointer through which other code reaches
 * the running one. The choice flows from webEngine() through choose(), which reads the environment
 * first and then walks the table, where engineMissing() probes the files beside this library and
 * the display.
 */
#include "desktop/engine_link.h"

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace desktop {
namespace {

EngineLink* link = nullptr;

std::string folderOfThisLibrary() {
  Dl_info info{};
  // Looking up an address inside this library yields the library's own file, not the host
  // program's: "/opt/a/b.so" gives "/opt/a".
  if (dladdr(reinterpret_cast<void*>(&engineHelperPath), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool displayOpens() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  // xcb_connect reports failure through an error state on a non-null connection, which still has
  // to be disconnected.
  const bool opened = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return opened;
}

}  // namespace

std::string engineHelperPath() { return folderOfThisLibrary() + "/stageglass-engine"; }

std::optional<std::string> engineMissing() {
  const std::string helper = engineHelperPath();
  if (access(helper.c_str(), X_OK) != 0) return "the engine helper " + helper + " is not installed";
  const std::string extension = folderOfThisLibrary() + "/stageglass-web-extension/stageglass-web-extension.so";
  if (access(extension.c_str(), R_OK) != 0) return "the web-process extension " + extension + " is not installed";
  // Tried last, so no X connection is made when a file is absent.
  if (!displayOpens()) return "no display can be opened (DISPLAY names none that answers)";
  return std::nullopt;
}

namespace {

// The engines a player can run on, by the names STAGEGLASS_WEB_ENGINE and
// the test kit use, in the order they are preferred; each says what it
// lacks on this machine. The model lacks nothing, so it is the fallback.
struct Choice {
  WebEngine engine;
  const char* name;
  std::optional<std::string> (*missing)();
};
constexpr Choice choices[] = {
    {WebEngine::webkit, "webkit", engineMissing},
    {WebEngine::model, "model", nullptr},
};

WebEngine choose() {
  const char* asked = std::getenv("STAGEGLASS_WEB_ENGINE");
  for (const Choice& choice : choices) {
    // A named engine is returned without asking what it lacks; an unknown name falls through to
    // the preference order.
    if (asked != nullptr && std::strcmp(asked, choice.name) == 0) return choice.engine;
  }
  for (const Choice& choice : choices) {
    if (choice.missing == nullptr || !choice.missing()) return choice.engine;
  }
  return WebEngine::model;
}

}  // namespace

WebEngine webEngine() {
  // Initialised once, so later changes to the environment or display have no effect.
  static const WebEngine chosen = choose();
  return chosen;
}

const char* webEngineName(WebEngine engine) {
  for (const Choice& choice : choices) {
    if (choice.engine == engine) return choice.name;
  }
  return "model";
}

// Stores the bare pointer without taking ownership; engineLink() returns null until one is set.
void setEngineLink(EngineLink* installed) { link = installed; }
EngineLink* engineLink() { return link; }

}  // namespace desktop
