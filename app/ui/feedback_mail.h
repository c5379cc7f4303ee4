#pragma once

#include <string>

// What a feedback mail tells the support team about this client.
struct FeedbackFacts {
  std::string country;  // English name of the locale's country
  std::string version;  // the executable's file version
  std::string user_id;
  std::string network_type;  // NetworkTypeName
  std::string os_name;
  std::string language;  // English name of the locale's language
};

// The connection kinds of the system's connected-state query.
struct NetworkFlags {
  bool modem = false;
  bool lan = false;
  bool proxy = false;
  bool modem_busy = false;
};

// "MODEM", "Lan", "Proxy" or "OTHER", the last flag that is set winning;
// empty when none is.
std::string NetworkTypeName(const NetworkFlags& flags);

// The "mailto:" link of a feedback mail to |support_address|. Every fact is
// percent-encoded: a text of the system cannot add a header or end the body.
std::string FeedbackMailLink(const std::string& support_address, const FeedbackFacts& facts);
