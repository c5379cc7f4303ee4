#pragma once

#include <string>

namespace sys {

struct LocaleInfo {
  std::string language;  // ISO 639, e.g. "ru"
  std::string country;   // ISO 3166, e.g. "RU"
  int locale_id = 1033;  // the Windows locale identifier of the pair

  // "language_COUNTRY", as the request bodies carry it (e.g. "en_US").
  std::string LanguageCountry() const { return language + "_" + country; }
};

// From a locale name such as "ru_RU.UTF-8" or "es_MX@euro".
LocaleInfo ParseLocaleName(const std::string& name);
// The user's locale from LC_ALL, then LC_MESSAGES, then LANG.
LocaleInfo GetLocaleInfo();

}  // namespace sys
