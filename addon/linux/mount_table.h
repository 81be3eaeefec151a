// The mount table as the kernel writes it for this process, read through
// libmount, and the layers of an overlay as its options name them.
#pragma once

#include <libmount/libmount.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "posix_file.h"

namespace mount_table {

struct Entry {
  std::uint64_t id = 0;      // the kernel's mount ID, which it gives again once the mount is gone
  dev_t device = 0;          // the file system's device number (major:minor)
  std::string root;          // the folder of the file system the mount shows at its target
  std::string target;        // where it is mounted
  std::string type;          // file-system type name
  std::string source;        // the device or other source it was mounted from
  std::string options;       // the file system's own options
};

namespace detail {
struct TableFree {
  void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
  void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

inline std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// libmount sets up its debugging state, process-wide, when its first table
// is made; lookups on several workers at once must not do so together.
inline libmnt_table* newTable() {
  static std::once_flag once;
  std::call_once(once, [] { mnt_init_debug(0); });
  return mnt_new_table();
}

// The lines of a mount table, as libmount counts them: blank ones and
// comments are not mounts.
inline size_t mountLines(std::string_view text) {
  size_t count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') ++count;
    start = end + 1;
  }
  return count;
}

// Every entry of the table, or false when any could not be read. A table
// with a mount missing is no answer at all: the mount left out might be a
// second one of a volume that then looks unique. libmount passes over a line
// it cannot read (one whose parts could not be allocated, say), and stops
// early, answering success, when it cannot allocate an entry; so the count
// of lines read must be the count of lines written.
inline bool entries(libmnt_table* table, size_t lines, std::vector<Entry>& out) {
  if (mnt_table_get_nents(table) < 0 || static_cast<size_t>(mnt_table_get_nents(table)) != lines) return false;
  std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
  if (!iter) return false;
  libmnt_fs* fs = nullptr;
  size_t read = 0;
  while (mnt_table_next_fs(table, iter.get(), &fs) == 0) {
    ++read;
    const char* target = mnt_fs_get_target(fs);
    if (target == nullptr || mnt_fs_get_id(fs) < 0) return false;
    Entry entry;
    entry.id = static_cast<std::uint64_t>(mnt_fs_get_id(fs));
    entry.device = mnt_fs_get_devno(fs);
    entry.root = text(mnt_fs_get_root(fs));
    entry.target = target;
    entry.type = text(mnt_fs_get_fstype(fs));
    entry.source = text(mnt_fs_get_source(fs));
    entry.options = text(mnt_fs_get_fs_options(fs));
    out.push_back(std::move(entry));
  }
  return read == lines;
}

struct StreamClose {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
}  // namespace detail

// The entries of a mountinfo text, in its order; false (and `out` empty)
// unless every line was read. `name` is the file the text came from, which
// libmount takes into account.
inline bool parse(std::string_view text, std::vector<Entry>& out, const char* name = "mountinfo") {
  out.clear();
  std::unique_ptr<libmnt_table, detail::TableFree> table(detail::newTable());
  if (!table) return false;
  // An empty text opens no stream; it holds no mount either.
  if (text.empty()) return true;
  std::unique_ptr<FILE, detail::StreamClose> stream(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
  if (!stream || mnt_table_parse_stream(table.get(), stream.get(), name) != 0 ||
      !detail::entries(table.get(), detail::mountLines(text), out)) {
    out.clear();
    return false;
  }
  return true;
}

// This process's mounts, in the kernel's order; false when they cannot all
// be read. The table is read once, whole, so that what libmount read can be
// told against it.
inline bool read(std::vector<Entry>& out) {
  // Far beyond any real table (a hundred thousand mounts), never a file
  // without end.
  constexpr size_t limit = 64u << 20;
  std::string text;
  if (!posix_file::readFile("/proc/self/mountinfo", limit, text)) return false;
  return parse(text, out, "/proc/self/mountinfo");
}

// The layers of an overlay from its options: the upper folder (empty when
// it has none) and the lower ones, topmost first. False when the options
// name no lower layer.
struct Layers {
  std::string upper;
  std::vector<std::string> lower;
};

namespace detail {
// The options as libmount gives them (the kernel's octal escapes already
// decoded): an overlay keeps a comma, colon or backslash inside a folder's
// name as a backslash and that character, so only a bare comma ends an
// option and only a bare colon ends a layer.
inline std::vector<std::string_view> splitBare(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

inline std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}
}  // namespace detail

inline bool overlayLayers(std::string_view options, Layers& layers) {
  layers = Layers{};
  for (std::string_view option : detail::splitBare(options, ',')) {
    auto value = [option](std::string_view name, std::string_view& out) {
      if (option.size() <= name.size() || option.substr(0, name.size()) != name) return false;
      out = option.substr(name.size());
      return true;
    };
    std::string_view text;
    if (value("upperdir=", text)) {
      layers.upper = detail::unescaped(text);
    } else if (value("lowerdir=", text) || value("lowerdir+=", text)) {
      // "::" leads to layers that hold data only, never folders.
      bool dataOnly = false;
      for (std::string_view layer : detail::splitBare(text, ':')) {
        if (layer.empty()) {
          dataOnly = dataOnly || !layers.lower.empty();
          continue;
        }
        if (!dataOnly) layers.lower.push_back(detail::unescaped(layer));
      }
    }
  }
  return !layers.lower.empty();
}

}  // namespace mount_table
