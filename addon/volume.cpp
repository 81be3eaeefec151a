// Volumes and folders: the UUID of the volume that holds a path, and finding
// folders again by volume UUID, inode number and birth second.
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exports.h"
#include "folder_lookup.h"
#include "napi_helpers.h"
#include "volume_platform.h"

namespace {

using folder_lookup::Folder;
using folder_lookup::Location;

// Throws the volume error for `error`: a plain Error whose message is `text`,
// ": " and the system's text, with a code from a short table.
void fail(napi_env env, int error, const char* text) {
  const char* code = "EIO";
  switch (error) {
    case ENOENT: code = "ENOENT"; break;
    case EACCES: code = "EACCES"; break;
    case ENOTDIR: code = "ENOTDIR"; break;
    default: break;
  }
  const std::string message = std::string(text) + ": " + std::strerror(error);
  napi_throw_error(env, code, message.c_str());
}

// The mounted volumes of this system, as the lookup's steps ask for them: one
// object per call, holding what the platform opened until the call is done.
// The user's own Trash is named on the JavaScript thread and resolved once,
// on the worker, the first time a present folder needs it.
class PlatformVolumes {
 public:
  using Volume = volume_platform::Volume;

  explicit PlatformVolumes(std::string homeTrash = {})
      : mounts_(volume_platform::mounts()), homeTrash_(std::move(homeTrash)) {}

  const std::vector<Volume>& volumesFor(const std::string& uuid) { return mounts_->volumesFor(uuid); }
  folder_lookup::Answer inodePath(const Volume& volume, std::uint64_t ino, std::string& path) {
    return mounts_->inodePath(volume, ino, path);
  }
  folder_lookup::Answer itemAt(const std::string& path, folder_lookup::Item& item) {
    return volume_platform::itemAt(path, item);
  }
  bool deviceAnswers(const Volume& volume) { return mounts_->deviceAnswers(volume); }
  PlatformVolumes relisted() { return PlatformVolumes(); }

  folder_lookup::Relation trash(const Volume& volume, const std::string& path) {
    if (!resolvedHome_) {
      std::string real;
      switch (homeTrash_.empty() ? folder_lookup::Answer::missing : volume_platform::linkFree(homeTrash_, real)) {
        case folder_lookup::Answer::found: resolvedHome_ = std::move(real); break;
        case folder_lookup::Answer::missing: resolvedHome_ = std::string(); break;  // no home Trash
        case folder_lookup::Answer::failed: return folder_lookup::Relation::failed;
      }
    }
    return mounts_->trashRelation(volume, path, *resolvedHome_);
  }

 private:
  std::unique_ptr<volume_platform::Mounts> mounts_;
  std::string homeTrash_;
  std::optional<std::string> resolvedHome_;
};

// A handle scope closed on every way out of the block it guards, memory
// running out included: the host ends the process when a callback returns
// with a scope of its own still open.
class HandleScope {
 public:
  explicit HandleScope(napi_env env) : env_(env) {
    if (napi_open_handle_scope(env, &scope_) != napi_ok) scope_ = nullptr;
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;
  ~HandleScope() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
  }

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

// One array element to a folder: false for anything but an object whose
// "volume", "ino" and "born" are strings of the accepted forms.
bool readFolder(napi_env env, napi_value element, Folder& folder) {
  // Only objects carry properties worth reading; asking anything else for
  // one would raise an exception for null and undefined.
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, element, &type) != napi_ok || (type != napi_object && type != napi_function)) return false;

  // Each text is copied into a buffer one byte longer than any accepted
  // form, so that a longer string is cut there and refused, never read in part.
  auto text = [env, element](const char* name, char* buffer, size_t size, std::string_view& out) {
    napi_value value = nullptr;
    size_t copied = 0;
    if (napi_get_named_property(env, element, name, &value) != napi_ok ||
        napi_get_value_string_utf8(env, value, buffer, size, &copied) != napi_ok) {
      return false;
    }
    out = std::string_view(buffer, copied);
    return true;
  };
  char volume[34];
  char ino[24];
  char born[24];
  std::string_view volumeText, inoText, bornText;
  std::uint64_t inoValue = 0;
  std::uint64_t bornValue = 0;
  if (!text("volume", volume, sizeof volume, volumeText) || !folder_lookup::uuidTextValid(volumeText)) return false;
  if (!text("ino", ino, sizeof ino, inoText) || !folder_lookup::decimalText(inoText, inoValue)) return false;
  if (!text("born", born, sizeof born, bornText) || !folder_lookup::decimalText(bornText, bornValue) ||
      bornValue > static_cast<std::uint64_t>(INT64_MAX)) {
    return false;
  }
  folder.volume.assign(volumeText);
  folder.ino = inoValue;
  folder.born = static_cast<std::int64_t>(bornValue);
  return true;
}

// The records of one call. Index i of `folders`, `valid` and the results
// belongs to element i of the argument, valid or not.
struct Standings : sg::AsyncHandles {
  static constexpr bool withLocations = false;
  std::vector<Folder> folders;
  std::vector<bool> valid;
  std::vector<const char*> standings;
};

struct Locations : sg::AsyncHandles {
  static constexpr bool withLocations = true;
  std::vector<Folder> folders;
  std::vector<bool> valid;
  std::vector<Location> locations;
  std::string homeTrash;
};

// Worker thread: plain native data only.
template <class Kind>
void execute(Kind& record) {
  if constexpr (Kind::withLocations) {
    PlatformVolumes system(std::move(record.homeTrash));
    record.locations = folder_lookup::locations(system, record.folders, record.valid);
  } else {
    PlatformVolumes system;
    record.standings = folder_lookup::standings(system, record.folders, record.valid);
  }
}

void rejectWith(napi_env env, sg::AsyncHandles& record, const char* message) {
  napi_value error = nullptr;
  napi_create_error(env, nullptr, sg::string(env, message), &error);
  record.reject(env, error);
}

// JavaScript thread: settles the promise. The work item is deleted and the
// record freed by sg::startWork's completion right after.
template <class Kind>
void complete(napi_env env, napi_status status, Kind& record) {
  if (status != napi_ok) {
    rejectWith(env, record, "The folders' lookup was canceled");
    return;
  }
  const size_t count = record.folders.size();
  napi_value results = nullptr;
  napi_create_array_with_length(env, count, &results);
  for (size_t i = 0; i < count; ++i) {
    // Thousands of answers would otherwise keep every value made for them
    // alive until the whole array is done.
    const HandleScope scope(env);
    napi_value element = nullptr;
    if constexpr (Kind::withLocations) {
      const Location& location = record.locations[i];
      napi_create_object(env, &element);
      napi_set_named_property(env, element, "standing", sg::string(env, location.standing));
      if (location.standing == folder_lookup::standing::present && !location.path.empty()) {
        napi_set_named_property(env, element, "path", sg::string(env, location.path));
        if (location.inTrash >= 0) {
          napi_set_named_property(env, element, "inTrash", sg::boolean(env, location.inTrash == 1));
        }
      }
    } else {
      element = sg::string(env, record.standings[i]);
    }
    napi_set_element(env, results, static_cast<uint32_t>(i), element);
  }
  record.resolve(env, results);
}

template <class Kind>
void refused(napi_env env, Kind& record) {
  rejectWith(env, record, "The folders' lookup couldn't start");
}

// The exported function: every element is read here, on the JavaScript
// thread, so the worker never sees a JavaScript value. `refusal` is the
// function's own argument message.
template <class Kind>
napi_value lookUp(napi_env env, napi_callback_info info, const char* name, const char* refusal) {
  const sg::Args<1> args(env, info);
  napi_value list = args.arg(0);
  bool isArray = false;
  uint32_t length = 0;
  if (list == nullptr || napi_is_array(env, list, &isArray) != napi_ok || !isArray ||
      napi_get_array_length(env, list, &length) != napi_ok) {
    return sg::refuse(env, refusal);
  }

  auto record = std::make_unique<Kind>();
  record->folders.reserve(length);
  record->valid.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    // Each element's values die with its own scope: a long array must not
    // keep every element and property it was read through alive at once.
    Folder folder;
    bool valid = false;
    {
      const HandleScope scope(env);
      napi_value element = nullptr;
      valid = napi_get_element(env, list, i, &element) == napi_ok && readFolder(env, element, folder);
      // An element whose getter throws is answered "unknown" like any other
      // unreadable one; its exception must not fail the calls that follow.
      sg::dropPendingException(env);
    }
    record->valid.push_back(valid);
    record->folders.push_back(std::move(folder));
  }
  if constexpr (Kind::withLocations) record->homeTrash = volume_platform::homeTrash();

  return sg::startWork<Kind, execute<Kind>, complete<Kind>, refused<Kind>>(env, std::move(record), name);
}

}  // namespace

napi_value volumeUuidOf(napi_env env, napi_callback_info info) {
  constexpr const char* refusal = "volumeUuidOf takes a folder's path";
  const sg::Args<1> args(env, info);
  std::string path;
  if (!args.has(0) || !sg::pathOf(env, args.arg(0), path)) return sg::refuse(env, refusal);

  unsigned char uuid[16];
  switch (volume_platform::uuidOfPath(path.c_str(), uuid)) {
    case volume_platform::PathUuid::unlocated:
      fail(env, errno, "Couldn't find the volume of a folder");
      return nullptr;
    case volume_platform::PathUuid::unreadable:
      fail(env, errno, "Couldn't read a volume's UUID");
      return nullptr;
    case volume_platform::PathUuid::none:
      return sg::null(env);
    case volume_platform::PathUuid::read:
      break;
  }
  char text[33];
  if (!volume_platform::uuidText(uuid, text)) return sg::null(env);
  return sg::string(env, std::string_view(text, 32));
}

napi_value folderStandingsBySecond(napi_env env, napi_callback_info info) {
  return lookUp<Standings>(env, info, "folderStandingsBySecond", "folderStandingsBySecond takes a list of folders");
}

napi_value folderLocationsBySecond(napi_env env, napi_callback_info info) {
  return lookUp<Locations>(env, info, "folderLocationsBySecond", "folderLocationsBySecond takes a list of folders");
}
