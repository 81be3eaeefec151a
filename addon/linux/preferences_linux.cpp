// Forced preferences on Linux: administrator-managed JSON files.
//
//   <folder>/<application identifier>/<name>.json
//
// Each file's top-level members are forced keys; the files are read in name
// order on every call, and a later file's member wins. Only what root owns
// and only root can write counts: a folder or file that is not owned by root,
// or that its group or others can write, forces nothing, and so does a file
// that does not parse. Every check is made on the opened descriptor, never
// by path, so a file swapped in between cannot slip through, and nothing is
// followed through a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "desktop/preferences.h"
#include "preferences_platform.h"

namespace preferences_platform {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Owned by root, writable by no one else, and of the expected type.
bool rootAlone(const Descriptor& fd, mode_t type) {
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return false;
  return (status.st_mode & S_IFMT) == type && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// UTF-16 as UTF-8; none for UTF-16 that is not well formed (a lone surrogate).
std::optional<std::string> utf8Of(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 as UTF-16; none for a broken sequence. Member names come from the
// JSON parser, which has already refused text that is not UTF-8.
std::optional<std::u16string> utf16Of(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t c = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07;
      } else {
        return std::nullopt;
      }
    }
    if (text.size() - i - 1 < extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The identifier as one path component, or none when it could name anything
// but a single entry of the folder: empty, "." or "..", a slash, a NUL, or
// UTF-16 that is not well formed.
std::optional<std::string> pathComponent(const std::u16string& identifier) {
  if (identifier == u"." || identifier == u"..") return std::nullopt;
  static constexpr char16_t separators[] = {u'/', u'\0'};
  if (identifier.empty() || identifier.find_first_of(separators, 0, 2) != std::u16string::npos) return std::nullopt;
  return utf8Of(identifier);
}

// The names of the folder's JSON files in byte order. Hidden names are left
// out, so an editor's or a package manager's leftovers never count.
std::vector<std::string> jsonFileNames(const Descriptor& folder) {
  std::vector<std::string> names;
  // The listing gets a descriptor of its own, which closedir closes.
  const int listing = fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return names;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    close(listing);
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name[0] != '.' && name.ends_with(".json")) names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// A larger file is not honoured: no policy needs that much, and reading one
// must not take the memory of the process that asked.
constexpr size_t maxFileSize = 1 << 20;

// The file's text; none when it cannot be read or holds more than
// maxFileSize bytes, whatever its size said when it was opened.
std::optional<std::string> contentsOf(const Descriptor& file) {
  struct stat status;
  if (fstat(file.get(), &status) != 0 || status.st_size < 0 || static_cast<size_t>(status.st_size) > maxFileSize)
    return std::nullopt;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > maxFileSize) return std::nullopt;
  }
}

Value valueOf(const nlohmann::json& json) {
  Value value;
  if (json.is_boolean()) {
    value.kind = Value::Kind::boolean;
    value.boolean = json.get<bool>();
  } else if (json.is_number()) {
    value.kind = Value::Kind::number;
    value.number = json.get<double>();
  } else if (json.is_string()) {
    value.kind = Value::Kind::string;
    value.utf8 = json.get<std::string>();
  }
  return value;
}

class ManagedValues final : public AppPreferences {
 public:
  // Every value here is the administrator's: nothing else is read.
  bool valueIsForced(const std::u16string& key) const override { return values_.count(key) != 0; }
  std::optional<Value> copyValue(const std::u16string& key) const override {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  // A file's members over what earlier files gave; a file that is not a
  // JSON object forces nothing.
  void merge(const std::string& text) {
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(text, nullptr, false);
    } catch (...) {
      return;
    }
    if (!document.is_object()) return;
    for (const auto& [name, member] : document.items()) {
      if (auto key = utf16Of(name)) values_[std::move(*key)] = valueOf(member);
    }
  }

 private:
  std::map<std::u16string, Value> values_;
};

}  // namespace

std::unique_ptr<AppPreferences> synchronize(const std::u16string& applicationId) {
  auto values = std::make_unique<ManagedValues>();
  // An identifier that could step out of the folder is never joined to it.
  const auto component = pathComponent(applicationId);
  if (!component) return values;

  const std::string folderPath = desktop::managedPreferences().folder();
  const Descriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || !rootAlone(folder, S_IFDIR)) return values;
  const Descriptor application(openat(folder.get(), component->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!application || !rootAlone(application, S_IFDIR)) return values;

  for (const std::string& name : jsonFileNames(application)) {
    // Non-blocking, so that a FIFO put in the folder cannot hang the call;
    // it fails the regular-file test below anyway.
    const Descriptor file(openat(application.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file || !rootAlone(file, S_IFREG)) continue;
    if (auto text = contentsOf(file)) values->merge(*text);
  }
  return values;
}

}  // namespace preferences_platform
