// Forced preferences on Linux: administrator-managed JSON files.
//
//   <folder>/<application identifier>/<name>.json
//
// Each file's top-level members are forced keys; the files are read in name
// order on every call, and a later file's member wins. Only what root owns
// and only root can write counts: a folder or file that is not owned by root,
// or that its group or others can write, or that is larger than the size
// limit, forces nothing. Every check is made on the opened descriptor, never
// by path, so a file swapped in between cannot slip through, and nothing is
// followed through a symbolic link.
//
// An administrator's policy must never silently stop applying: when a folder
// or file that is there cannot be opened, examined, listed, read or parsed,
// the call cannot say what is forced and answers none at all. Only a folder
// or file that is not there forces nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/preferences.h"
#include "posix_file.h"
#include "preferences_linux.h"
#include "preferences_platform.h"

namespace preferences_platform {

namespace {

using posix_file::Descriptor;

// How looking at one folder or file went.
enum class Look {
  found,     // there, and the administrator's alone
  absent,    // not there: forces nothing
  ignored,   // there, but not the administrator's alone (or too large): forces nothing
  failed,    // there, but it could not be examined: nothing can be said
};

// Owned by root, writable by no one else, and of the expected type; failed
// when its status cannot be read.
Look rootAlone(const Descriptor& fd, mode_t type) {
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return Look::failed;
  const bool alone =
      (status.st_mode & S_IFMT) == type && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return alone ? Look::found : Look::ignored;
}

// Opens `name` in the folder `at` (or a path, with AT_FDCWD) without
// following a symbolic link, and checks it is the administrator's alone. A
// symbolic link (ELOOP) or something of another type (ENOTDIR) is not the
// administrator's; a name that is gone is absent; any other refusal (no
// descriptor left, no permission, an I/O error) means it could not be looked
// at. An open cut short by a signal is made again.
Look openOwned(int at, const char* name, int flags, mode_t type, Descriptor& out) {
  int fd;
  do {
    fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  out.reset(fd);
  if (!out) {
    if (errno == ENOENT) return Look::absent;
    if (errno == ELOOP || errno == ENOTDIR) return Look::ignored;
    return Look::failed;
  }
  return rootAlone(out, type);
}

// UTF-16 as UTF-8; none for UTF-16 that is not well formed (a lone surrogate).
std::optional<std::string> utf8FromUtf16(const std::u16string& text) {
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

// The identifier as one path component, or none when it could name anything
// but a single entry of the folder: empty, "." or "..", a slash, a NUL, or
// UTF-16 that is not well formed.
std::optional<std::string> pathComponent(const std::u16string& identifier) {
  if (identifier == u"." || identifier == u"..") return std::nullopt;
  static constexpr char16_t separators[] = {u'/', u'\0'};
  if (identifier.empty() || identifier.find_first_of(separators, 0, 2) != std::u16string::npos) return std::nullopt;
  return utf8FromUtf16(identifier);
}

// The names of the folder's JSON files in byte order, or none when the
// folder could not be listed to its end. Hidden names are left out, so an
// editor's or a package manager's leftovers never count.
std::optional<std::vector<std::string>> jsonFileNames(const Descriptor& folder) {
  std::vector<std::string> names;
  // The listing gets a descriptor of its own, which closedir closes.
  const int listing = fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::nullopt;
  DIR* directory = fdopendir(listing);
  if (directory == nullptr) {
    close(listing);
    return std::nullopt;
  }
  const bool complete = posix_file::listEntries(directory, [&names](const dirent& entry) {
    const std::string_view name = entry.d_name;
    if (name.size() > 5 && name[0] != '.' && name.ends_with(".json")) names.emplace_back(name);
  });
  closedir(directory);
  if (!complete) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// A larger file is not honoured: no policy needs that much, and reading one
// must not take the memory of the process that asked.
constexpr size_t maxFileSize = 1 << 20;

// The file's text into `text`: ignored when it holds more than maxFileSize
// bytes (by its size when opened or by what reading it gave), failed when it
// cannot be read.
Look contentsOf(const Descriptor& file, std::string& text) {
  struct stat status;
  if (fstat(file.get(), &status) != 0) return Look::failed;
  if (static_cast<unsigned long long>(status.st_size) > maxFileSize) return Look::ignored;
  if (posix_file::readAll(file.get(), maxFileSize, text)) return Look::found;
  return errno == EFBIG ? Look::ignored : Look::failed;
}

// Reads one file's top-level members as the parser meets them, without
// building the document: the library's document frees its members through
// a list it allocates, and a destructor that runs out of memory ends the
// process. Only booleans, numbers and strings are values here; any other
// member (null, an object, an array) is kept as one of another kind, and
// what lies inside it is passed over. A later member of the same name wins.
class TopLevelMembers final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TopLevelMembers(std::map<std::u16string, Value>& values) : values_(values) {}

  bool null() override { return scalar(Value{}); }
  bool boolean(bool flag) override {
    Value value;
    value.kind = Value::Kind::boolean;
    value.boolean = flag;
    return scalar(std::move(value));
  }
  bool number_integer(number_integer_t number) override { return numeric(static_cast<double>(number)); }
  bool number_unsigned(number_unsigned_t number) override { return numeric(static_cast<double>(number)); }
  bool number_float(number_float_t number, const string_t&) override { return numeric(static_cast<double>(number)); }
  bool string(string_t& text) override {
    Value value;
    value.kind = Value::Kind::string;
    value.utf8 = std::move(text);
    return scalar(std::move(value));
  }
  bool binary(binary_t&) override { return scalar(Value{}); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // The document itself must be an object.
    if (depth_ == 0) return false;
    return open();
  }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = utf16Of(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Whether the text was one whole object.
  bool whole() const { return sawObject_ && depth_ == 0; }

 private:
  bool scalar(Value value) {
    if (depth_ == 0) return false;  // a document that is not an object
    if (depth_ == 1) keep(std::move(value));
    return true;
  }
  bool numeric(double number) {
    Value value;
    value.kind = Value::Kind::number;
    value.number = number;
    return scalar(std::move(value));
  }
  bool open() {
    if (depth_ == 0) {
      if (sawObject_) return false;
      sawObject_ = true;
    } else if (depth_ == 1) {
      keep(Value{});  // a member that is an object or an array
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  void keep(Value value) {
    if (key_) values_[std::move(*key_)] = std::move(value);
    key_.reset();
  }

  std::map<std::u16string, Value>& values_;
  std::optional<std::u16string> key_;
  std::size_t depth_ = 0;
  bool sawObject_ = false;
};

}  // namespace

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

bool ManagedValues::merge(const std::string& text) {
  // What the file gives is merged only once the whole of it has been read.
  std::map<std::u16string, Value> members;
  TopLevelMembers reader(members);
  if (!nlohmann::json::sax_parse(text, &reader) || !reader.whole()) return false;
  for (auto& [key, value] : members) values_[key] = std::move(value);
  return true;
}

std::unique_ptr<AppPreferences> synchronize(const std::u16string& applicationId) {
  auto values = std::make_unique<ManagedValues>();
  // An identifier that could step out of the folder is never joined to it.
  const auto component = pathComponent(applicationId);
  if (!component) return values;

  const std::string folderPath = desktop::managedPreferences().folder();
  Descriptor folder, application;
  Look look = openOwned(AT_FDCWD, folderPath.c_str(), O_DIRECTORY, S_IFDIR, folder);
  if (look == Look::found) look = openOwned(folder.get(), component->c_str(), O_DIRECTORY, S_IFDIR, application);
  if (look == Look::failed) return nullptr;
  if (look != Look::found) return values;

  const auto names = jsonFileNames(application);
  if (!names) return nullptr;
  for (const std::string& name : *names) {
    // Non-blocking, so that a FIFO put in the folder cannot hang the call;
    // it fails the regular-file test anyway.
    Descriptor file;
    std::string text;
    Look look = openOwned(application.get(), name.c_str(), O_NONBLOCK | O_NOCTTY, S_IFREG, file);
    if (look == Look::found) look = contentsOf(file, text);
    switch (look) {
      case Look::found:
        if (!values->merge(text)) return nullptr;
        break;
      case Look::absent:  // removed since the listing
      case Look::ignored: break;
      case Look::failed: return nullptr;
    }
  }
  return values;
}

}  // namespace preferences_platform
