#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sys/address.h"

namespace sys {

// The name servers and search domains a tunnel brings.
struct TunnelDns {
  std::vector<std::string> servers;  // IP literals
  std::vector<std::string> domains;
  bool operator==(const TunnelDns&) const = default;
};

// Whether |text| is a domain name a resolver file may carry: letters,
// digits, '-', '_' and dots, 1..253 characters.
bool IsSearchDomain(const std::string& text);
// |dns| with every entry that is not a literal / a domain name dropped.
TunnelDns CheckedDns(const TunnelDns& dns);

// The resolver file naming only the tunnel's servers and domains.
std::string ResolvConfText(const TunnelDns& dns);

namespace resolver {

inline constexpr char kResolvConf[] = "/etc/resolv.conf";

// The resolvconf program of this system, empty when it has none.
std::string FindResolvconf();

// How a tunnel's resolver is put in place, decided before anything changes
// so that it can be recorded first: through |resolvconf| (when not empty)
// for the record |name|, else by replacing |resolv_conf| (its content or
// link target kept in the plan). Nothing when |resolv_conf| cannot be read.
std::optional<Json::Value> Plan(const std::string& name, const TunnelDns& dns, const std::string& resolv_conf,
                                const std::string& resolvconf);
// Carries out a plan; false (and a log line) when it could not.
bool Make(const Json::Value& plan);
// Undoes a plan, made or half made. A resolver file someone else has
// rewritten since is left as it is.
void Undo(const Json::Value& plan);
// A replaced file that someone else (a network manager's new lease) has
// written since it was made: the plan with what is there now as the
// version to give back, to be made again. Nothing while the file is still
// the plan's, or for a plan that is not a file's.
std::optional<Json::Value> Rewritten(const Json::Value& plan);

}  // namespace resolver
}  // namespace sys
