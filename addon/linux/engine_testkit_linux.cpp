#include "engine_testkit.h"

#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine_connection.h"
#include "engine_view.h"
#include "engine_windows.h"

namespace engine_proxy {
namespace {

namespace wire = engine_protocol;

EngineView* liveView(uint64_t webViewId) {
  EngineView* view = viewNamed(wireId(webViewId));
  return view != nullptr && view->alive() ? view : nullptr;
}

// Sends a request whose reply is registered; when memory runs out before it
// is on its way, the reply goes too, so that a call which throws keeps
// nothing of its completion (the test kit then settles the call itself).
template <class M>
void sendOrForget(uint32_t request, const M& message) {
  try {
    send(message);
  } catch (...) {
    forget(request);
    throw;
  }
}

class Link final : public desktop::EngineLink {
 public:
  bool backs(uint64_t webViewId) override { return viewNamed(wireId(webViewId)) != nullptr; }

  std::optional<uint32_t> nativeWindow(const std::shared_ptr<desktop::Window>& window) override {
    return windowFor(window);
  }

  std::optional<std::string> describe(uint64_t webViewId) override {
    EngineView* view = liveView(webViewId);
    if (view == nullptr) return std::nullopt;
    const uint32_t request = nextRequest();
    auto answer = exchange(wire::encode(wire::Describe{.view = view->id(), .request = request}),
                           [request](const wire::Message& m) {
                             auto* described = std::get_if<wire::Described>(&m);
                             return described != nullptr && described->request == request;
                           });
    if (!answer) return std::nullopt;
    return std::move(std::get<wire::Described>(*answer).json);
  }

  void snapshot(uint64_t webViewId, std::function<void(bool, std::string)> done) override {
    EngineView* view = liveView(webViewId);
    if (view == nullptr) return later([done] { done(false, "the web view's content process is not running"); });
    const uint32_t request = expect([done](wire::Message* m) {
      auto* taken = m != nullptr ? std::get_if<wire::SnapshotTaken>(m) : nullptr;
      if (taken == nullptr) return done(false, "the engine ended before the snapshot");
      done(taken->ok, std::move(taken->pngOrError));
    });
    sendOrForget(request, wire::Snapshot{.view = view->id(), .request = request});
  }

  void evaluate(uint64_t webViewId, std::string source, std::optional<std::string> world,
                std::function<void(bool, std::optional<std::string>, std::string)> done) override {
    EngineView* view = liveView(webViewId);
    if (view == nullptr)
      return later([done] { done(false, std::nullopt, "the web view's content process is not running"); });
    wire::Evaluate message{.view = view->id(), .world = std::move(world), .source = std::move(source)};
    // Refused here, as a rejection on a later turn like every other: the
    // helper would never see it, so no answer would ever come.
    if (!wire::fits(message)) return later([done] { done(false, std::nullopt, tooLarge("the script")); });
    message.request = expect([done](wire::Message* m) {
      auto* evaluated = m != nullptr ? std::get_if<wire::Evaluated>(m) : nullptr;
      if (evaluated == nullptr) return done(false, std::nullopt, "the engine ended before the answer");
      done(evaluated->ok, std::move(evaluated->json), std::move(evaluated->error));
    });
    sendOrForget(message.request, message);
  }

  std::optional<std::string> allowCertificate(std::string host, std::string pem) override {
    wire::AllowCertificate message{.host = std::move(host), .pem = std::move(pem)};
    // Kept only when it can be sent, now and to every later helper; room
    // for it is made first, so that memory running out leaves it neither
    // sent and forgotten nor kept and unsent.
    if (!wire::fits(message)) return tooLarge("the certificate");
    certificates_.reserve(certificates_.size() + 1);
    if (generation() != 0) send(message);
    certificates_.emplace_back(std::move(message.host), std::move(message.pem));
    return std::nullopt;
  }

  bool terminateContentProcess(uint64_t webViewId) override {
    EngineView* view = liveView(webViewId);
    if (view == nullptr) return false;
    send(wire::Terminate{.view = view->id()});
    return true;
  }

  void windowClosed(uint64_t windowId) override { engine_proxy::windowClosed(windowId); }

  void replay() {
    for (const auto& [host, pem] : certificates_) send(wire::AllowCertificate{.host = host, .pem = pem});
  }

 private:
  std::vector<std::pair<std::string, std::string>> certificates_;
};

Link& link() {
  static auto* const instance = new Link;
  return *instance;
}

}  // namespace

desktop::EngineLink& testkitLink() { return link(); }

void replayCertificates() { link().replay(); }

}  // namespace engine_proxy
