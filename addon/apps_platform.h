// What gathering the picture apps needs of the platform: which applications
// open PNG pictures and which of them edit them, what the user calls each one,
// its icon, and how the platform orders names for people.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apps_platform {

// Thrown by a platform operation when the applications cannot be listed at
// all; the gathering then fails as a whole instead of answering a list that
// is not the platform's.
struct Unlisted : std::exception {
  const char* what() const noexcept override { return "the applications could not be listed"; }
};

// The applications as one gathering sees them. A fresh one is made for every
// gathering and used on that gathering's worker thread only, so nothing read
// here outlives the call that asked.
class Platform {
 public:
  virtual ~Platform() = default;

  // The path of the default application for PNG pictures, or nothing.
  virtual std::optional<std::string> defaultPath() = 0;

  // The identifiers of every application that holds the editor role for PNG
  // pictures, in any case; empty when the platform names none.
  virtual std::vector<std::string> editorIdentifiers() = 0;

  // The paths of every application that can open PNG pictures, in the
  // platform's own order.
  virtual std::vector<std::string> openerPaths() = 0;

  // The identifier of the application at `path` (one of openerPaths()), or
  // nothing when it has none.
  virtual std::optional<std::string> identifierAt(const std::string& path) = 0;

  // The name under which the user knows the application at `path`.
  virtual std::string displayNameAt(const std::string& path) = 0;

  // A complete PNG file of the application's icon at 32 by 32 pixels, or
  // empty when none could be made.
  virtual std::vector<unsigned char> iconAt(const std::string& path) = 0;

  // The icons of the applications at `paths` (each one of openerPaths()), in
  // their order: for each, what iconAt answers. A platform may make them
  // side by side; this one makes them one after the other.
  virtual std::vector<std::vector<unsigned char>> iconsAt(const std::vector<std::string>& paths) {
    std::vector<std::vector<unsigned char>> icons;
    icons.reserve(paths.size());
    for (const std::string& path : paths) icons.push_back(iconAt(path));
    return icons;
  }
};

// The platform of this build, made afresh for one gathering.
std::unique_ptr<Platform> openPlatform();

// The folder of the applications installed for every user, ending in a slash;
// a path that begins with it ranks above one that does not.
const std::string& applicationsFolder();

// The locale whose order of names the file manager follows, as a BCP 47
// tag ("sv-SE"), asked afresh for each call; empty for the root order. The
// export orders the names with the host's own collator for it (the JavaScript
// runtime's Intl.Collator, so the addon links no versioned ICU of its own).
std::string collationLocale();

}  // namespace apps_platform
