#pragma once

#include <string>
#include <vector>

// The system's packet filter, through libnftables: the same library and
// parser as the nft program, without a program started per change.
namespace sys::packet_filter {

// Runs |script| (nft's syntax) as one transaction: all of it or nothing.
// False with what the kernel or the parser answered in |error|.
bool Run(const std::string& script, std::string* error);
// Our table as the system shows it; empty when there is none.
std::string Show();
// The prefixes of every address of this namespace's interfaces but
// loopback's and |except|'s (the tunnel's): the local networks.
std::vector<std::string> LocalPrefixes(const std::string& except);

}  // namespace sys::packet_filter
