/*
 * Builds a mailto link whose body lists the facts as name:value lines between two markers, and
 * reduces the connection flags to the one word used there.
 */
#include "app/ui/feedback_mail.h"

#include "util/text.h"

namespace {

constexpr char kLineEnd[] = "%0A%0C";
constexpr char kMarker[] = "-----------Do-not-edit------------";

// RFC 3986 unreserved characters stay; every other byte is %XX.
constexpr char kUnreserved[] = "-._~";
// Keeps the address's "@" as it is; in a fact it becomes %40.
constexpr char kAddress[] = "-._~@";

}  // namespace

std::string NetworkTypeName(const NetworkFlags& flags) {
  // Separate ifs, not a chain: with lan and proxy both set, "Lan" is overwritten by "Proxy".
  std::string type;
  if (flags.modem) type = "MODEM";
  if (flags.lan) type = "Lan";
  if (flags.proxy) type = "Proxy";
  if (flags.modem_busy) type = "OTHER";
  return type;
}

std::string FeedbackMailLink(const std::string& support_address, const FeedbackFacts& facts) {
  std::string body;
  // The line end is already percent-encoded, so values are encoded before they get here. Encoding
  // the finished body would turn each "%" into "%25".
  auto line = [&body](const std::string& text) { body += text + kLineEnd; };
  line(kMarker);
  line("app_name:CorvexVPN");
  line("counrty:" + util::PercentEncode(facts.country, kUnreserved));
  line("app_version:" + util::PercentEncode(facts.version, kUnreserved));
  line("user_id:" + util::PercentEncode(facts.user_id, kUnreserved));
  line("operator_name:win");
  line("network_type:" + util::PercentEncode(facts.network_type, kUnreserved));
  line("sys_version:" + util::PercentEncode(facts.os_name, kUnreserved));
  line("sys_language:" + util::PercentEncode(facts.language, kUnreserved));
  line(kMarker);
  return "mailto:" + util::PercentEncode(support_address, kAddress) +
         "?subject=WindowsFeedback-CorvexVPN&body=" + body + "&amp";
}
