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

// What keeps the system's DNS, and so what a tunnel's resolver goes
// through: systemd-resolved (over the bus, on the tunnel's link), else a
// resolvconf, else the resolver file itself.
enum class Backend { kResolved, kResolvconf, kFile };
const char* BackendName(Backend backend);

// What the system shows of its DNS.
struct SystemDns {
  bool file_present = false;
  std::string link_target;  // the resolver file's, when it is a link
  std::string text;         // what it reads
  bool resolved_running = false;
  std::string resolvconf;                // the program, empty when there is none
  bool resolvconf_is_resolveds = false;  // systemd-resolved's shim
};
SystemDns LookAtSystem(const std::string& resolv_conf);
// systemd-resolved where it answers and the resolver file is its own (or
// missing): programs then ask it, not the file. A resolvconf of its own
// kind; resolved's shim only works with resolved, and a file someone else
// writes is read by everyone, resolved's foreign mode included.
Backend ChooseBackend(const SystemDns& system);

// How a tunnel's resolver is put in place, decided before anything changes
// so that it can be recorded first: through |resolvconf| (when not empty)
// for the record |name|, else by replacing |resolv_conf| (its content or
// link target kept in the plan). Nothing when |resolv_conf| cannot be read.
std::optional<Json::Value> Plan(const std::string& name, const TunnelDns& dns, const std::string& resolv_conf,
                                const std::string& resolvconf);
// The plan for systemd-resolved: |dns| on the link |link|.
std::optional<Json::Value> ResolvedPlan(const std::string& link, const TunnelDns& dns);
// Carries out a plan; false (and a log line) when it could not.
bool Make(const Json::Value& plan);
// Undoes a plan, made or half made. A resolver file someone else has
// rewritten since is left as it is, and a link that has gone since took
// resolved's settings with it.
void Undo(const Json::Value& plan);
// A replaced file that someone else (a network manager's new lease) has
// written since it was made: the plan with what is there now as the
// version to give back, to be made again. Nothing while the file is still
// the plan's, or for a plan that is not a file's.
std::optional<Json::Value> Rewritten(const Json::Value& plan);

}  // namespace resolver
}  // namespace sys
