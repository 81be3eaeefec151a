// What the gathering needs of Linux beyond the desktop entries: the locale
// whose order names follow and the folder whose entries rank above the rest.
// Kept apart from GIO so the unit tests link only this.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "apps_platform.h"

namespace apps_platform {

// The locale that orders text, as POSIX chooses it (LC_ALL, then LC_COLLATE,
// then LANG), as a BCP 47 tag: "sv_SE.UTF-8@euro" is "sv-SE"; C and POSIX
// are the root order.
std::string collationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    std::string locale = value;
    const size_t cut = std::min(locale.find('.'), locale.find('@'));
    if (cut != std::string::npos) locale.resize(cut);
    if (locale == "C" || locale == "POSIX") return {};
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
  }
  return {};
}

const std::string& applicationsFolder() {
  static const std::string* const folder = new std::string("/usr/share/applications/");
  return *folder;
}

}  // namespace apps_platform
