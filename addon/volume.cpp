// Volumes and folders: the UUID of the volume that holds a path, and finding
// folders again by volume UUID, inode number and birth second.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "exports.h"
#include "folder_lookup.h"
#include "napi_helpers.h"
#include "volume_platform.h"

namespace {

// One mounted volume that has a UUID.
struct Volume {
  std::string uuid;        // 32 lowercase hexadecimal digits
  std::uint64_t fsid = 0;  // this very mount; a volume mounted anew gets another
  bool resolvable = false; // folders on it can be found by inode number
  std::string root;        // the folder the mount is reached at
};

// 1: all zero, which counts as no UUID; 0: `text` holds the 32 digits and a NUL.
int uuidText(const unsigned char (&uuid)[16], char* text) {
  bool zero = true;
  for (unsigned char byte : uuid) zero = zero && byte == 0;
  if (zero) return 1;
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", uuid[i]);
  return 0;
}

// -1: the UUID could not be read (errno says why); 1: the volume has none
// (or an all-zero one); 0: `text` holds the 32 digits and a NUL.
int volumeUuidAt(const char* path, char* text) {
  unsigned char uuid[16];
  const int read = volume_platform::uuidAt(path, uuid);
  if (read != 0) return read;
  return uuidText(uuid, text);
}

// Built afresh on every call; a mount whose UUID cannot be read, or that has
// none, is left out. Two mounts of one UUID both stay: the lookup treats that
// UUID as ambiguous.
std::vector<Volume> mountedVolumes() {
  std::vector<Volume> volumes;
  for (volume_platform::Mount& mount : volume_platform::mounts()) {
    char uuid[33];
    if (uuidText(mount.uuid, uuid) != 0) continue;
    volumes.push_back(Volume{uuid, mount.fsid, volume_platform::searchableByInode(mount.type), std::move(mount.root)});
  }
  return volumes;
}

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

// The lookup's policy on this system.
struct Linux {
  using Folder = folder_lookup::Folder;
  using Volume = ::Volume;
  // The user's own Trash as the environment names it, read on the JavaScript
  // thread; resolved once per call on the worker, which alone touches it then.
  struct Context {
    std::string homeTrash;
    std::optional<std::string> resolved;
  };

  static bool read(napi_env env, napi_value element, Folder& folder) {
    // Only objects carry properties worth reading; asking anything else for
    // one would raise an exception for null and undefined.
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, element, &type) != napi_ok || (type != napi_object && type != napi_function)) return false;

    napi_value value = nullptr;
    char volume[34];
    size_t copied = 0;
    if (napi_get_named_property(env, element, "volume", &value) != napi_ok ||
        napi_get_value_string_utf8(env, value, volume, sizeof volume, &copied) != napi_ok || copied != 32) {
      return false;
    }
    for (size_t i = 0; i < 32; ++i) {
      const char c = volume[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }

    std::uint64_t ino = 0;
    std::uint64_t born = 0;
    if (napi_get_named_property(env, element, "ino", &value) != napi_ok ||
        !folder_lookup::decimal(env, value, ino)) {
      return false;
    }
    if (napi_get_named_property(env, element, "born", &value) != napi_ok ||
        !folder_lookup::decimal(env, value, born) || born > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    folder.volume.assign(volume, 32);
    folder.ino = ino;
    folder.born = static_cast<std::int64_t>(born);
    return true;
  }

  static Context context() { return Context{volume_platform::homeTrash(), std::nullopt}; }

  static std::vector<Volume> mountedVolumes() { return ::mountedVolumes(); }
  static int volumeUuidAt(const char* path, char* text) { return ::volumeUuidAt(path, text); }

  static folder_lookup::Answer pathOf(const Volume& volume, std::uint64_t ino, std::string& path) {
    return volume_platform::pathOf(volume.root, volume.fsid, ino, path);
  }
  static folder_lookup::Answer itemAt(const std::string& path, folder_lookup::Item& item) {
    return volume_platform::itemAt(path, item);
  }

  static folder_lookup::Location find(const std::vector<Volume>& volumes, const Folder& folder) {
    return folder_lookup::find<Linux>(volumes, folder);
  }
  static const char* gone(const Volume& volume, const Folder& folder) {
    return folder_lookup::gone<Linux>(volume, folder);
  }

  static folder_lookup::Relation trash(const std::vector<Volume>& volumes, const Folder& folder,
                                       const std::string& path, Context& context) {
    const Volume* volume = folder_lookup::onlyVolume(volumes, folder.volume);
    if (volume == nullptr) return folder_lookup::Relation::failed;
    if (!context.resolved) {
      std::string real;
      switch (context.homeTrash.empty() ? folder_lookup::Answer::missing
                                        : volume_platform::linkFree(context.homeTrash, real)) {
        case folder_lookup::Answer::found: context.resolved = std::move(real); break;
        case folder_lookup::Answer::missing: context.resolved = std::string(); break;  // no home Trash
        case folder_lookup::Answer::failed: return folder_lookup::Relation::failed;
      }
    }
    return volume_platform::trashRelation(path, volume->root, *context.resolved);
  }
};

}  // namespace

napi_value volumeUuidOf(napi_env env, napi_callback_info info) {
  constexpr const char* refusal = "volumeUuidOf takes a folder's path";
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
    return sg::refuse(env, refusal);
  }
  std::string path;
  if (!sg::pathOf(env, argv[0], path)) return sg::refuse(env, refusal);

  std::string root;
  if (volume_platform::mountRootOf(path.c_str(), root) != 0) {
    fail(env, errno, "Couldn't find the volume of a folder");
    return nullptr;
  }
  char uuid[33];
  const int read = volumeUuidAt(root.c_str(), uuid);
  if (read < 0) {
    fail(env, errno, "Couldn't read a volume's UUID");
    return nullptr;
  }
  napi_value answer = nullptr;
  if (read == 1) {
    napi_get_null(env, &answer);
  } else {
    napi_create_string_utf8(env, uuid, 32, &answer);
  }
  return answer;
}

napi_value folderStandingsBySecond(napi_env env, napi_callback_info info) {
  return folder_lookup::lookUp<folder_lookup::Standings<Linux>>(env, info, "folderStandingsBySecond",
                                                                "folderStandingsBySecond takes a list of folders");
}

napi_value folderLocationsBySecond(napi_env env, napi_callback_info info) {
  return folder_lookup::lookUp<folder_lookup::Locations<Linux>>(env, info, "folderLocationsBySecond",
                                                                "folderLocationsBySecond takes a list of folders");
}
