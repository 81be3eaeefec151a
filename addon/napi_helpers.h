// The conventions every export shares: how arguments are read and refused,
// how one asynchronous call's record travels from the export to its
// completion, and how a native event source gets a channel into JavaScript.
//
// Node-API statuses, one rule everywhere:
//  - A call that reads what the caller gave (the arguments, a property, an
//    element, a value's type or contents) is checked; a failure refuses the
//    call, or makes that one element unreadable, never a guessed value.
//  - A call whose failure leaves nothing to answer with (making the promise,
//    the work item, a channel) is checked, and the call says so in its way.
//  - A call that builds or delivers a result (making a value, setting a
//    property or an element, settling a promise, calling back) is not: it
//    fails only when the engine is failing, and then leaves its own exception
//    pending or a result half built, which no check here could mend. The
//    value makers below give null in that case, which a later set ignores.
#pragma once

#include <node_api.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace sg {

// The arguments of one call, read once, up to `N`; `count` is how many were
// passed (it may be more than N). `ok` is false when the host could not
// read them, and then no argument is given out.
template <size_t N>
struct Args {
  napi_value at[N] = {};
  size_t count = N;
  napi_value self = nullptr;
  bool ok = false;
  Args(napi_env env, napi_callback_info info) {
    ok = napi_get_cb_info(env, info, &count, at, &self, nullptr) == napi_ok;
  }
  bool has(size_t i) const { return ok && i < count && i < N; }
  // Argument i, or nullptr when it was not given (or none could be read).
  napi_value arg(size_t i) const { return has(i) ? at[i] : nullptr; }
};

// Refuses a call: a TypeError with no code. Returns no value, so an export
// can `return refuse(env, "...")`.
inline napi_value refuse(napi_env env, const char* message) {
  napi_throw_type_error(env, nullptr, message);
  return nullptr;
}

// Drops the exception a getter or proxy raised while a call read a value, so
// that what the call answers next (a result, a refusal of its own) is not
// replaced by it.
inline void dropPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// The values results are built of. Each is null when it cannot be made: a
// property or element set to it then fails quietly, as a result half built
// by a failing engine would anyway.
inline napi_value string(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  if (napi_create_string_utf8(env, text.data(), text.size(), &value) != napi_ok) return nullptr;
  return value;
}

inline napi_value boolean(napi_env env, bool flag) {
  napi_value value = nullptr;
  if (napi_get_boolean(env, flag, &value) != napi_ok) return nullptr;
  return value;
}

inline napi_value null(napi_env env) {
  napi_value value = nullptr;
  if (napi_get_null(env, &value) != napi_ok) return nullptr;
  return value;
}

// Reads a JavaScript string as UTF-8 into `out`. Refuses anything that is not
// a string; never converts. No limit on the length but memory: a string too
// large to hold is refused too, since an exception must not leave a callback.
inline bool utf8Of(napi_env env, napi_value value, std::string& out) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  try {
    out.resize(length + 1);
  } catch (const std::exception&) {  // bad_alloc, length_error
    out.clear();
    return false;
  }
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, out.data(), out.size(), &copied) != napi_ok) {
    out.clear();
    return false;
  }
  out.resize(copied);
  return true;
}

// A usable path: a non-empty string with no NUL inside, since the system
// would otherwise see a shorter path than the caller wrote.
inline bool pathOf(napi_env env, napi_value value, std::string& out) {
  return utf8Of(env, value, out) && !out.empty() && out.find('\0') == std::string::npos;
}

// The two handles every promise-returning call's record carries.
struct AsyncHandles {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
};

// One promise-returning call. `Record` derives from AsyncHandles and is owned
// by the unique_ptr until the work is queued, then by the host's work item,
// and again by a unique_ptr in the completion routine, which frees it when
// it returns: whatever happens, the record is freed exactly once.
//
//   void Execute(Record&)                          worker thread; no JavaScript values
//   void Complete(napi_env, napi_status, Record&)  JavaScript thread; settles the promise
//   void Refused(napi_env, Record&)                the work could not be created or
//                                                  queued; rejects the promise
//
// Returns the promise (already rejected when the work could not be made or
// queued), or no value when not even the promise could be made.
template <class Record, void (*Execute)(Record&), void (*Complete)(napi_env, napi_status, Record&),
          void (*Refused)(napi_env, Record&)>
napi_value startWork(napi_env env, std::unique_ptr<Record> record, const char* resourceName) {
  napi_value promise = nullptr;
  if (napi_create_promise(env, &record->deferred, &promise) != napi_ok) return nullptr;

  auto execute = [](napi_env, void* data) { Execute(*static_cast<Record*>(data)); };
  auto complete = [](napi_env env, napi_status status, void* data) {
    std::unique_ptr<Record> done(static_cast<Record*>(data));
    Complete(env, status, *done);
    napi_delete_async_work(env, done->work);
  };

  napi_value name = nullptr;
  napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name);
  if (napi_create_async_work(env, nullptr, name, execute, complete, record.get(), &record->work) != napi_ok) {
    record->work = nullptr;
    Refused(env, *record);
    return promise;
  }
  if (napi_queue_async_work(env, record->work) != napi_ok) {
    napi_delete_async_work(env, record->work);
    record->work = nullptr;
    Refused(env, *record);
    return promise;
  }
  record.release();  // the host's work item owns it until `complete`
  return promise;
}

// A channel from native callbacks into a JavaScript function: unlimited
// queue, one initial thread, no finalizer, no context, and unreferenced at
// once so that it never keeps the event loop alive. Returns null when the
// host refuses to make it.
//
// `Payload` is the heap record queued per event; `Deliver` is called on the
// JavaScript thread with the function and the payload. When the host drains
// the queue while the channel closes (no environment, no function), the
// payload is only freed.
template <class Payload, void (*Deliver)(napi_env, napi_value, Payload&)>
napi_threadsafe_function openChannel(napi_env env, napi_value function, const char* resourceName) {
  auto callJs = [](napi_env env, napi_value fn, void*, void* data) {
    std::unique_ptr<Payload> payload(static_cast<Payload*>(data));
    if (env == nullptr || fn == nullptr || payload == nullptr) return;
    Deliver(env, fn, *payload);
  };
  napi_value name = nullptr;
  napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name);
  napi_threadsafe_function channel = nullptr;
  if (napi_create_threadsafe_function(env, function, nullptr, name, 0, 1, nullptr, nullptr, nullptr, callJs,
                                      &channel) != napi_ok) {
    return nullptr;
  }
  napi_unref_threadsafe_function(env, channel);
  return channel;
}

// Queues one event without blocking. The payload is freed here when the host
// refuses it (for example because the channel is closing); otherwise the
// channel owns it until delivery or drain.
template <class Payload>
bool sendEvent(napi_threadsafe_function channel, std::unique_ptr<Payload> payload) {
  if (channel == nullptr) return false;
  if (napi_call_threadsafe_function(channel, payload.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  payload.release();
  return true;
}

}  // namespace sg
