// The file calls: each JavaScript call becomes one FileCall that runs its
// operation on a worker thread and settles a promise, rejecting with an
// Error shaped like the runtime's own file-system errors.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "exports.h"
#include "files_platform.h"
#include "napi_helpers.h"

namespace {

struct FileCall : sg::AsyncHandles {  // work, deferred
  int32_t (*run)(FileCall&) = nullptr;
  const char* action = nullptr;
  const char* syscall = nullptr;
  std::string path;
  std::string dest;
  int32_t error = 0;
  bool resolvesBoolean = false;
  bool outcome = false;
};

struct Code {
  int number;
  const char* name;
};

// Keyed by the constants, so each name gets this system's number. Where two
// constants share a number (ENOTSUP and EOPNOTSUPP on Linux) the first row
// that matches names it, and only ENOTSUP is listed.
constexpr Code codeTable[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},   {EIO, "EIO"},         {EACCES, "EACCES"},
    {EBUSY, "EBUSY"},   {EEXIST, "EEXIST"},   {EXDEV, "EXDEV"},     {ENOTDIR, "ENOTDIR"},
    {EISDIR, "EISDIR"}, {EINVAL, "EINVAL"},   {EROFS, "EROFS"},     {EAGAIN, "EAGAIN"},
    {ENOTSUP, "ENOTSUP"}, {ENAMETOOLONG, "ENAMETOOLONG"}, {ECANCELED, "ECANCELED"},
};

const char* codeOf(int32_t number) {
  for (const Code& code : codeTable) {
    if (code.number == number) return code.name;
  }
  return "EUNKNOWN";
}

napi_value rejection(napi_env env, const FileCall& call, int32_t error) {
  const char* code = codeOf(error);
  std::string message = std::string(code) + ": " + std::strerror(error) + ", " + call.action + " '" + call.path + "'";
  if (!call.dest.empty()) message += " -> '" + call.dest + "'";

  napi_value failure = nullptr;
  napi_create_error(env, sg::string(env, code), sg::string(env, message), &failure);
  napi_value number = nullptr;
  napi_create_int32(env, error, &number);
  napi_set_named_property(env, failure, "errno", number);
  const auto setText = [&](const char* name, std::string_view text) {
    if (napi_value value = sg::string(env, text)) napi_set_named_property(env, failure, name, value);
  };
  setText("syscall", call.syscall);
  setText("path", call.path);
  if (!call.dest.empty()) setText("dest", call.dest);
  return failure;
}

// Resolves or rejects the call's promise. The work item is deleted and the
// record freed by sg::startWork once this returns, so it happens exactly once
// whichever way the call ended.
void settle(napi_env env, FileCall& call, int32_t error) {
  if (error != 0) {
    call.reject(env, rejection(env, call, error));
    return;
  }
  napi_value value = nullptr;
  if (call.resolvesBoolean) {
    napi_get_boolean(env, call.outcome, &value);
  } else {
    napi_get_undefined(env, &value);
  }
  call.resolve(env, value);
}

void execute(FileCall& call) { call.error = call.run(call); }

void complete(napi_env env, napi_status status, FileCall& call) {
  settle(env, call, status == napi_ok ? call.error : ECANCELED);
}

void notQueued(napi_env env, FileCall& call) { settle(env, call, EAGAIN); }

// What each operation's entry puts in its record.
struct Operation {
  const char* name;
  const char* usage;
  size_t pathCount;
  const char* action;
  const char* syscall;
  int32_t (*run)(FileCall&);
  bool resolvesBoolean;
};

// Reads the paths into a record and starts the work. A refused call throws
// the usage message and makes no promise; the record is freed on the way out.
napi_value start(napi_env env, napi_callback_info info, const Operation& operation) {
  const sg::Args<2> args(env, info);
  auto call = std::make_unique<FileCall>();
  const bool read = args.ok && args.count >= operation.pathCount && sg::pathOf(env, args.arg(0), call->path) &&
                    (operation.pathCount < 2 || sg::pathOf(env, args.arg(1), call->dest));
  if (!read) return sg::refuse(env, operation.usage);
  call->run = operation.run;
  call->action = operation.action;
  call->syscall = operation.syscall;
  call->resolvesBoolean = operation.resolvesBoolean;
  return sg::startWork<FileCall, execute, complete, notQueued>(env, std::move(call), operation.name);
}

int32_t runRename(FileCall& call) { return files_platform::renameExclusive(call.path, call.dest); }

int32_t runDataless(FileCall& call) { return files_platform::datalessOf(call.path, call.outcome); }

// Never fails because of the item: a refused request is a false answer.
int32_t runRequestDownload(FileCall& call) {
  call.outcome = files_platform::startDownloading(call.path);
  return 0;
}

constexpr Operation renameOperation{"renameNoReplace", "renameNoReplace takes two paths", 2, "rename",
                                    "renamex_np",      runRename,                         false};
constexpr Operation datalessOperation{"dataless", "dataless takes a path", 1, "stat", "stat", runDataless, true};
constexpr Operation downloadOperation{"requestDownload",
                                      "requestDownload takes a path",
                                      1,
                                      "startDownloadingUbiquitousItem",
                                      "startDownloadingUbiquitousItem",
                                      runRequestDownload,
                                      true};

}  // namespace

napi_value renameNoReplace(napi_env env, napi_callback_info info) { return start(env, info, renameOperation); }

napi_value dataless(napi_env env, napi_callback_info info) { return start(env, info, datalessOperation); }

napi_value requestDownload(napi_env env, napi_callback_info info) { return start(env, info, downloadOperation); }
