#include "app/ui/feedback_mail.h"

#include <cstdio>

namespace {

constexpr char kLineEnd[] = "%0A%0C";
constexpr char kMarker[] = "-----------Do-not-edit------------";

// RFC 3986 unreserved characters (and |keep|) stay; every other byte is %XX.
std::string PercentEncode(const std::string& text, char keep = '~') {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == keep) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string NetworkTypeName(const NetworkFlags& flags) {
  std::string type;
  if (flags.modem) type = "MODEM";
  if (flags.lan) type = "Lan";
  if (flags.proxy) type = "Proxy";
  if (flags.modem_busy) type = "OTHER";
  return type;
}

std::string FeedbackMailLink(const std::string& support_address, const FeedbackFacts& facts) {
  std::string body;
  auto line = [&body](const std::string& text) { body += text + kLineEnd; };
  line(kMarker);
  line("app_name:CorvexVPN");
  line("counrty:" + PercentEncode(facts.country));
  line("app_version:" + PercentEncode(facts.version));
  line("user_id:" + PercentEncode(facts.user_id));
  line("operator_name:win");
  line("network_type:" + PercentEncode(facts.network_type));
  line("sys_version:" + PercentEncode(facts.os_name));
  line("sys_language:" + PercentEncode(facts.language));
  line(kMarker);
  return "mailto:" + PercentEncode(support_address, '@') + "?subject=WindowsFeedback-CorvexVPN&body=" +
         body + "&amp";
}
