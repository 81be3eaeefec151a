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

#include <memory>
#include <new>
#include <stdexcept>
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

// Runs `step` and tells whether memory ran out inside it: std::bad_alloc, or
// std::length_error from a container asked to outgrow what it can ever hold.
// Nothing else is caught; anything else is a fault to see, not to hide.
template <class Step>
bool ranOutOfMemory(Step&& step) {
  try {
    step();
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  }
}

// The error a call fails with when memory ran out: a plain Error with the
// code "ENOMEM". Null when not even that can be made.
inline napi_value outOfMemoryError(napi_env env) {
  napi_value error = nullptr;
  if (napi_create_error(env, string(env, "ENOMEM"), string(env, "Out of memory"), &error) != napi_ok) return nullptr;
  return error;
}

// What an export answers when memory runs out inside it: the failure its
// callers already handle. `refusal` is the export's own argument TypeError;
// `error` throws outOfMemoryError; `rejection` returns a promise rejected
// with it; `null` answers null.
struct Fallback {
  enum class Kind { refusal, error, rejection, null };
  Kind kind;
  const char* message = nullptr;  // the refusal's text
};

constexpr Fallback refusal(const char* message) { return Fallback{Fallback::Kind::refusal, message}; }
inline constexpr Fallback throwsError{Fallback::Kind::error};
inline constexpr Fallback rejects{Fallback::Kind::rejection};
inline constexpr Fallback answersNull{Fallback::Kind::null};

inline napi_value fallBack(napi_env env, const Fallback& fallback) {
  // Whatever the call raised before memory ran out (a getter's exception)
  // would otherwise stand in for the answer.
  dropPendingException(env);
  switch (fallback.kind) {
    case Fallback::Kind::refusal:
      return refuse(env, fallback.message);
    case Fallback::Kind::error:
      if (napi_value error = outOfMemoryError(env)) napi_throw(env, error);
      return nullptr;
    case Fallback::Kind::rejection: {
      napi_deferred deferred = nullptr;
      napi_value promise = nullptr;
      if (napi_create_promise(env, &deferred, &promise) != napi_ok) return nullptr;
      napi_reject_deferred(env, deferred, outOfMemoryError(env));
      return promise;
    }
    case Fallback::Kind::null:
      return null(env);
  }
  return nullptr;
}

// An export's entry with memory running out turned into its Fallback: an
// exception must never leave a callback, since the host would end the
// process. What the entry built before is dropped with its locals, and every
// entry makes its effects only once its allocations are done.
template <napi_callback Entry, Fallback OnNoMemory>
napi_value guarded(napi_env env, napi_callback_info info) {
  napi_value result = nullptr;
  if (ranOutOfMemory([&] { result = Entry(env, info); })) return fallBack(env, OnNoMemory);
  return result;
}

// Reads a JavaScript string as UTF-8 into `out`. Refuses anything that is not
// a string; never converts. No limit on the length but memory: a string too
// large to hold raises std::bad_alloc, which the export's guard answers as
// what it is rather than as the caller's mistake.
inline bool utf8Of(napi_env env, napi_value value, std::string& out) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  out.resize(length + 1);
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

// The two handles every promise-returning call's record carries, and whether
// the worker ran out of memory. A completion settles through resolve or
// reject, which forget the deferred: the guard around it then knows whether
// the promise still waits for an answer.
struct AsyncHandles {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  bool outOfMemory = false;

  void resolve(napi_env env, napi_value value) {
    napi_resolve_deferred(env, deferred, value);
    deferred = nullptr;
  }
  void reject(napi_env env, napi_value error) {
    napi_reject_deferred(env, deferred, error);
    deferred = nullptr;
  }
};

// Runs a step that settles the record's promise; when memory runs out inside
// it before the promise was settled, the promise is rejected with
// outOfMemoryError instead, so it always settles, and exactly once.
template <class Record, class Step>
void settleGuarded(napi_env env, Record& record, Step&& step) {
  if (ranOutOfMemory(step) && record.deferred != nullptr) record.reject(env, outOfMemoryError(env));
}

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
// Memory running out in any of them never leaves it: a worker that ran out
// has its promise rejected with outOfMemoryError and Complete is not called;
// a Complete or Refused that ran out before settling, the same.
//
// Returns the promise (already rejected when the work could not be made or
// queued), or no value when not even the promise could be made.
template <class Record, void (*Execute)(Record&), void (*Complete)(napi_env, napi_status, Record&),
          void (*Refused)(napi_env, Record&)>
napi_value startWork(napi_env env, std::unique_ptr<Record> record, const char* resourceName) {
  napi_value promise = nullptr;
  if (napi_create_promise(env, &record->deferred, &promise) != napi_ok) return nullptr;

  auto execute = [](napi_env, void* data) {
    Record& record = *static_cast<Record*>(data);
    record.outOfMemory = ranOutOfMemory([&] { Execute(record); });
  };
  auto complete = [](napi_env env, napi_status status, void* data) {
    std::unique_ptr<Record> done(static_cast<Record*>(data));
    settleGuarded(env, *done, [&] {
      if (status == napi_ok && done->outOfMemory) {
        done->reject(env, outOfMemoryError(env));
      } else {
        Complete(env, status, *done);
      }
    });
    napi_delete_async_work(env, done->work);
  };
  auto refused = [](napi_env env, Record& record) { settleGuarded(env, record, [&] { Refused(env, record); }); };

  napi_value name = nullptr;
  napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name);
  if (napi_create_async_work(env, nullptr, name, execute, complete, record.get(), &record->work) != napi_ok) {
    record->work = nullptr;
    refused(env, *record);
    return promise;
  }
  if (napi_queue_async_work(env, record->work) != napi_ok) {
    napi_delete_async_work(env, record->work);
    record->work = nullptr;
    refused(env, *record);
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
