/*
 * Gathers the locale, version, system and network facts for a feedback mail. Locale codes are
 * turned into English names through JSON tables on disk, and the adapter list is reduced to flags
 * and then to one word. Failed lookups do not stop the collection: a name falls back to its code,
 * and the network type stays empty when the adapters cannot be listed.
 */
#include "app/ui/feedback_facts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/sys/locale.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

constexpr char kIsoCodes[] = "/usr/share/iso-codes/json/";

bool SameLetters(const std::string& a, const std::string& b) {
  // Sizes are compared first, so std::equal cannot read past |b|. The casts matter because
  // std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// rfind from position 0 tests only the start: "ppp0" matches, "eth0" does not.
bool IsModemLink(const std::string& name) { return name.rfind("ppp", 0) == 0 || name.rfind("wwan", 0) == 0; }

}  // namespace

std::string IsoEnglishName(const std::string& json_text, const std::string& table, const std::string& code) {
  Json::Value root;
  if (code.empty() || !ParseJsonText(json_text, &root, false) || !root.isObject()) return code;
  const Json::Value& entries = root[table];
  if (!entries.isArray()) return code;
  for (const Json::Value& entry : entries) {
    // Entries without a two-letter code are passed over; the type checks come before asString.
    if (entry.isObject() && entry["alpha_2"].isString() && entry["name"].isString() &&
        SameLetters(entry["alpha_2"].asString(), code)) {
      return entry["name"].asString();
    }
  }
  return code;
}

NetworkFlags NetworkFlagsOf(const std::vector<sys::NetAdapter>& adapters, bool proxy) {
  NetworkFlags flags;
  for (const sys::NetAdapter& adapter : adapters) {
    // An adapter with only an IPv6 address does not count.
    if (adapter.loopback || !adapter.carrier || adapter.ipv4.empty()) continue;
    (IsModemLink(adapter.name) ? flags.modem : flags.lan) = true;
  }
  flags.proxy = proxy;
  return flags;
}

FeedbackFacts CollectFeedbackFacts(const std::string& user_id) {
  const sys::LocaleInfo locale = sys::GetLocaleInfo();
  FeedbackFacts facts;
  facts.country =
      IsoEnglishName(util::ReadFileText(std::string(kIsoCodes) + "iso_3166-1.json"), "3166-1", locale.country);
  facts.language =
      IsoEnglishName(util::ReadFileText(std::string(kIsoCodes) + "iso_639-2.json"), "639-2", locale.language);
  facts.version = util::ToNarrow(util::GetOwnVersionText());
  facts.user_id = user_id;
  std::vector<sys::NetAdapter> adapters;
  if (sys::ListNetAdapters(&adapters)) {
    // Being set is enough; the variable's value is not looked at.
    const bool proxy = std::getenv("https_proxy") || std::getenv("http_proxy");
    facts.network_type = NetworkTypeName(NetworkFlagsOf(adapters, proxy));
  }
  facts.os_name = util::ToNarrow(util::GetOsVersionName());
  return facts;
}
