// The calls that drive the real web engine: which engine runs, the native
// window that shows a model window, and what a page shows and holds.
#include <memory>
#include <new>

#include "desktop/engine_link.h"
#include "desktop/webview.h"
#include "testkit.h"

namespace testkit {
namespace {

// One pending Promise of an engine call. The engine's answer arrives on the
// main thread outside any JavaScript call, so it is handed to JavaScript
// through a thread-safe function, which runs it in a proper scope; the
// function stays referenced, so a test awaiting the answer keeps the
// process alive until it comes.
struct Pending {
  // Settled once, by settle, or by promised when the channel cannot be made.
  napi_deferred deferred = nullptr;
  // Created with one reference, which settle gives back after the answer; until then it keeps the
  // event loop alive.
  napi_threadsafe_function channel = nullptr;
};

struct Outcome {
  bool ok = false;
  // Resolve with a Buffer of these bytes, JSON-parsed text, or undefined.
  enum class As { buffer, json, undefined } as = As::undefined;
  // The bytes or JSON text on success, and the error message when ok is false, in which case `as`
  // is not read.
  std::string data;
};

// Settles the promise with the error memory running out gives, and lets
// its channel go.
void settleOutOfMemory(napi_env env, Pending& pending) {
  napi_reject_deferred(env, pending.deferred, sg::outOfMemoryError(env));
  napi_release_threadsafe_function(pending.channel, napi_tsfn_release);
}

// No outcome stands for one that memory ran out for on its way here; a
// value that cannot be made (a Buffer, a string too large) is memory
// running out too, never a promise left waiting.
void settle(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(context));
  std::unique_ptr<Outcome> outcome(static_cast<Outcome*>(data));
  if (env == nullptr) return;
  if (outcome == nullptr) return settleOutOfMemory(env, *pending);
  napi_value value = nullptr;
  if (!outcome->ok) {
    napi_value message = string(env, outcome->data);
    if (message == nullptr || napi_create_error(env, nullptr, message, &value) != napi_ok) {
      sg::dropPendingException(env);
      return settleOutOfMemory(env, *pending);
    }
    napi_reject_deferred(env, pending->deferred, value);
  } else {
    switch (outcome->as) {
      case Outcome::As::buffer:
        if (napi_create_buffer_copy(env, outcome->data.size(), outcome->data.data(), nullptr, &value) != napi_ok) {
          sg::dropPendingException(env);
          return settleOutOfMemory(env, *pending);
        }
        break;
      case Outcome::As::json: {
        napi_value global, json, parse, argument = string(env, outcome->data);
        if (argument == nullptr) {
          sg::dropPendingException(env);
          return settleOutOfMemory(env, *pending);
        }
        napi_get_global(env, &global);
        napi_get_named_property(env, global, "JSON", &json);
        napi_get_named_property(env, json, "parse", &parse);
        if (napi_call_function(env, json, parse, 1, &argument, &value) != napi_ok) {
          napi_value error;
          napi_get_and_clear_last_exception(env, &error);
          napi_reject_deferred(env, pending->deferred, error);
          napi_release_threadsafe_function(pending->channel, napi_tsfn_release);
          return;
        }
        break;
      }
      case Outcome::As::undefined: napi_get_undefined(env, &value); break;
    }
    napi_resolve_deferred(env, pending->deferred, value);
  }
  napi_release_threadsafe_function(pending->channel, napi_tsfn_release);
}

// A Promise and the completion that settles it once.
// Everything it allocates comes before the channel: a channel left behind
// by memory running out would keep the process alive for good.
napi_value promised(napi_env env, std::shared_ptr<Pending>& out) {
  auto owned = std::make_unique<Pending>();
  std::shared_ptr<Pending> shared(owned.get(), [](Pending*) {});  // the channel's context owns it
  napi_value promise = nullptr;
  if (napi_create_promise(env, &owned->deferred, &promise) != napi_ok) return nullptr;
  napi_value name = string(env, "stageglass engine call");
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, owned.get(), settle,
                                      &owned->channel) != napi_ok) {
    napi_value message = string(env, "the engine call could not be queued");
    napi_value error;
    napi_create_error(env, nullptr, message, &error);
    napi_reject_deferred(env, owned->deferred, error);
    return promise;
  }
  owned.release();
  out = std::move(shared);
  return promise;
}

// Runs in the engine's completion, where nothing may be thrown: with no
// memory for the outcome, none goes, and the promise rejects for that.
void deliver(const std::shared_ptr<Pending>& pending, Outcome outcome) {
  napi_call_threadsafe_function(pending->channel, new (std::nothrow) Outcome(std::move(outcome)), napi_tsfn_nonblocking);
}

// Hands the completion to the engine with `ask`. When memory runs out
// inside it, the engine kept nothing of the completion (EngineLink's rule),
// so the promise is rejected here and the channel let go; the error goes
// no further, since the call has answered.
template <class Ask>
napi_value asked(napi_env env, napi_value promise, const std::shared_ptr<Pending>& pending, Ask&& ask) {
  if (sg::ranOutOfMemory(ask)) {
    sg::dropPendingException(env);
    Pending* owned = pending.get();
    settleOutOfMemory(env, *owned);
    delete owned;
  }
  return promise;
}

// Gives a Promise that is already rejected, for a request that is well formed but cannot be
// served. Bad arguments go through fail instead.
napi_value rejected(napi_env env, const std::string& why) {
  napi_deferred deferred;
  napi_value promise, error;
  napi_create_promise(env, &deferred, &promise);
  napi_create_error(env, nullptr, string(env, why), &error);
  napi_reject_deferred(env, deferred, error);
  return promise;
}

// Returns null only after fail has been called, so callers return at once without reporting again.
std::shared_ptr<desktop::WebView> webViewNamed(napi_env env, napi_value value, const char* call) {
  int64_t id = 0;
  // Zero and negative ids are refused before the cast to unsigned, which would turn -1 into a huge
  // id.
  if (value == nullptr || !readInteger(env, value, id) || id <= 0) {
    fail(env, call, "takes a positive integer web view id first");
    return nullptr;
  }
  // The cast also yields null for a view of another kind, so that is reported like an id with no
  // view.
  auto view = std::dynamic_pointer_cast<desktop::WebView>(desktop::View::withId(static_cast<uint64_t>(id)));
  if (!view) fail(env, call, "no live web view has id " + std::to_string(id));
  return view;
}

napi_value webEngine(napi_env env, napi_callback_info) {
  return string(env, desktop::webEngineName(desktop::webEngine()));
}

// Only a bad argument is an error. A missing engine link, a window that is not open and a window
// without a native id all give null.
napi_value nativeWindow(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  int64_t id = 0;
  if (!args.ok || !args.has(0) || !readInteger(env, args.at[0], id) || id <= 0)
    return fail(env, "nativeWindow", "takes a positive integer window id");
  auto* link = desktop::engineLink();
  auto window = openWindowWithId(static_cast<uint64_t>(id));
  if (link == nullptr || !window) return null(env);
  const auto xid = link->nativeWindow(window);
  return xid ? number(env, *xid) : null(env);
}

napi_value snapshot(napi_env env, napi_callback_info info) {
  Args<1> args(env, info);
  auto view = webViewNamed(env, args.arg(0), "snapshot");
  if (!view) return nullptr;
  auto* link = desktop::engineLink();
  if (link == nullptr || !link->backs(view->id())) return rejected(env, "snapshot: web view " + std::to_string(view->id()) + " does not run on the real engine");
  std::shared_ptr<Pending> pending;
  napi_value promise = promised(env, pending);
  if (!pending) return promise;
  return asked(env, promise, pending, [&] {
    link->snapshot(view->id(), [pending](bool ok, std::string data) {
      deliver(pending, Outcome{ok, Outcome::As::buffer, std::move(data)});
    });
  });
}

napi_value evaluate(napi_env env, napi_callback_info info) {
  Args<3> args(env, info);
  const char* usage = "takes (webViewId, source, { world }) with source a string and world a string or null";
  auto view = webViewNamed(env, args.arg(0), "evaluate");
  if (!view) return nullptr;
  std::string source;
  if (!args.has(1) || !readString(env, args.at[1], source)) return fail(env, "evaluate", usage);
  std::optional<std::string> world;
  if (args.has(2) && !isNullish(env, args.at[2])) {
    if (!isObject(env, args.at[2])) return fail(env, "evaluate", usage);
    napi_value value;
    if (!property(env, args.at[2], "world", value)) return nullptr;
    if (value != nullptr && !readStringOrNull(env, value, world)) return fail(env, "evaluate", usage);
  }
  auto* link = desktop::engineLink();
  if (link == nullptr || !link->backs(view->id()))
    return rejected(env, "evaluate: web view " + std::to_string(view->id()) + " does not run on the real engine");
  std::shared_ptr<Pending> pending;
  napi_value promise = promised(env, pending);
  if (!pending) return promise;
  return asked(env, promise, pending, [&] {
    link->evaluate(view->id(), std::move(source), std::move(world),
                   [pending](bool ok, std::optional<std::string> json, std::string error) {
                     if (!ok) return deliver(pending, Outcome{false, Outcome::As::undefined, std::move(error)});
                     if (!json) return deliver(pending, Outcome{true, Outcome::As::undefined, {}});
                     deliver(pending, Outcome{true, Outcome::As::json, std::move(*json)});
                   });
  });
}

napi_value allowCertificate(napi_env env, napi_callback_info info) {
  Args<2> args(env, info);
  std::string host, pem;
  if (!args.ok || args.count < 2 || !readString(env, args.at[0], host) || host.empty() ||
      host.find('\0') != std::string::npos || !readString(env, args.at[1], pem) ||
      pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return fail(env, "allowCertificate", "takes (host, pem) with a non-empty host and a PEM certificate");
  if (auto* link = desktop::engineLink()) {
    if (auto refused = link->allowCertificate(std::move(host), std::move(pem))) return fail(env, "allowCertificate", *refused);
  }
  return undefined(env);
}

const Calls calls{{"webEngine", webEngine},
                  {"nativeWindow", nativeWindow},
                  {"snapshot", snapshot, sg::rejects},
                  {"evaluate", evaluate, sg::rejects},
                  {"allowCertificate", allowCertificate}};

}  // namespace
}  // namespace testkit
