// What the gathering needs of Linux beyond the desktop entries: the order of
// names for people (an ICU collator of the current locale, case-insensitive,
// runs of digits by their value) and the folder whose entries rank above the
// rest. Kept apart from GIO so the unit tests link only this.
#include <unicode/ucol.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "apps_platform.h"

namespace {

// The locale that orders text, as POSIX chooses it (LC_ALL, then LC_COLLATE,
// then LANG), in ICU's spelling: "sv_SE.UTF-8@euro" is "sv_SE"; C and POSIX
// are the root order.
std::string collationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    std::string locale = value;
    const size_t cut = std::min(locale.find('.'), locale.find('@'));
    if (cut != std::string::npos) locale.resize(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return "root";
    return locale;
  }
  return "root";
}

struct CollatorClose {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

class IcuOrder final : public apps_platform::NameOrder {
 public:
  IcuOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(collationLocale().c_str(), &status));
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      collator_.reset(ucol_open("root", &status));
    }
    if (U_FAILURE(status) || !collator_) {
      collator_.reset();
      return;
    }
    // Secondary strength tells accents apart but not case.
    ucol_setStrength(collator_.get(), UCOL_SECONDARY);
    ucol_setAttribute(collator_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  }

  int compare(const std::string& a, const std::string& b) const override {
    if (collator_ && a.size() <= INT32_MAX && b.size() <= INT32_MAX) {
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult result =
          ucol_strcollUTF8(collator_.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size()), &status);
      if (U_SUCCESS(status)) return result;
    }
    return a.compare(b);
  }

 private:
  std::unique_ptr<UCollator, CollatorClose> collator_;
};

}  // namespace

namespace apps_platform {

std::unique_ptr<NameOrder> currentNameOrder() { return std::make_unique<IcuOrder>(); }

const std::string& applicationsFolder() {
  static const std::string* const folder = new std::string("/usr/share/applications/");
  return *folder;
}

}  // namespace apps_platform
