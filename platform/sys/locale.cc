#include "platform/sys/locale.h"

#include <cstdlib>

namespace sys {
namespace {

struct LocaleIdEntry {
  const char* language;
  const char* country;  // null: any country of the language
  int id;
};

// The identifiers the client distinguishes (language choice) plus the
// common neighbours; anything else counts as English (1033).
const LocaleIdEntry kLocaleIds[] = {
    {"ru", nullptr, 1049}, {"uk", nullptr, 1058}, {"es", "MX", 2058},    {"es", nullptr, 3082}, {"en", "GB", 2057},
    {"en", nullptr, 1033}, {"de", nullptr, 1031}, {"fr", nullptr, 1036}, {"it", nullptr, 1040}, {"pt", "BR", 1046},
    {"pt", nullptr, 2070}, {"zh", "TW", 1028},    {"zh", nullptr, 2052}, {"ja", nullptr, 1041}, {"ko", nullptr, 1042},
    {"tr", nullptr, 1055}, {"pl", nullptr, 1045},
};

// ISO codes are letters; anything else in the environment's text is not
// passed on (it ends up inside request bodies).
std::string LettersOnly(const std::string& text) {
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::string();
  }
  return text;
}

}  // namespace

LocaleInfo ParseLocaleName(const std::string& name) {
  LocaleInfo info;
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") {
    info.language = "en";
    return info;
  }
  size_t sep = base.find_first_of("_-");
  info.language = LettersOnly(base.substr(0, sep));
  if (sep != std::string::npos) info.country = LettersOnly(base.substr(sep + 1));
  if (info.language.empty()) info.language = "en";
  for (const auto& e : kLocaleIds) {
    if (info.language == e.language && (!e.country || info.country == e.country)) {
      info.locale_id = e.id;
      break;
    }
  }
  return info;
}

LocaleInfo GetLocaleInfo() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return ParseLocaleName(value);
  }
  return ParseLocaleName("C");
}

}  // namespace sys
