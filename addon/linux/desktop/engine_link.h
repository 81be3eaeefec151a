// Where the addon's real web engine and the test kit meet. Both load this
// library, so the choice of engine is made once for the process, and the
// addon's engine, once it has registered, answers the test kit's calls
// about its web views and windows.
//
// Everything here is used on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

class Window;

enum class WebEngine { model, webkit };

// The engine of this process's players, fixed on the first call: the one
// place the choice is made, for the addon and the test kit alike.
// STAGEGLASS_WEB_ENGINE "webkit" or "model" chooses; otherwise the first of
// "webkit" and "model" that lacks nothing here ("webkit" needs a display that
// opens and the engine helper installed beside this library).
WebEngine webEngine();
const char* webEngineName(WebEngine engine);

// The helper program's path (beside this library), and what is missing for
// the engine to run, or none.
std::string engineHelperPath();
std::optional<std::string> engineMissing();

// What the test kit, and the model's windows as they close, ask of the
// running engine. A call that throws (memory ran out) has kept nothing of
// its completion, which then never runs: the caller answers for it.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  // Whether the web view with this id is shown by the engine.
  virtual bool backs(uint64_t webViewId) = 0;
  // The X11 window id that shows an open model window, or none.
  virtual std::optional<uint32_t> nativeWindow(const std::shared_ptr<Window>& window) = 0;
  // The web view's state as the engine holds it (the test kit's JSON
  // shape), or none.
  virtual std::optional<std::string> describe(uint64_t webViewId) = 0;
  // Each completion runs once, on the main thread, on a later turn.
  virtual void snapshot(uint64_t webViewId, std::function<void(bool ok, std::string pngOrError)> done) = 0;
  virtual void evaluate(uint64_t webViewId, std::string source, std::optional<std::string> world,
                        std::function<void(bool ok, std::optional<std::string> json, std::string error)> done) = 0;
  // Why the certificate cannot be given to the engine (too large to send),
  // or none: it is trusted from now on.
  virtual std::optional<std::string> allowCertificate(std::string host, std::string pem) = 0;
  virtual bool terminateContentProcess(uint64_t webViewId) = 0;
  // The model window with this id has closed: its real window goes now.
  virtual void windowClosed(uint64_t windowId) = 0;
};

void setEngineLink(EngineLink* link);
EngineLink* engineLink();

}  // namespace desktop
