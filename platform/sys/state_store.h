#pragma once

#include <json/json.h>

#include <string>

namespace sys {

// The machine-wide state of the client: $CORVEX_STATE_DIR, by default
// /var/lib/corvexvpn.
std::string StateDirectory();

// One JSON document of the state directory. A missing or damaged file reads
// as an empty object; writes replace the file atomically (write, rename).
// A record of what only lives until the machine restarts need not reach the
// disk before the write returns (that sync can take a good part of a second).
enum class Lifetime { kAcrossRestarts, kThisBoot };
Json::Value ReadStateFile(const std::string& name);
bool WriteStateFile(const std::string& name, const Json::Value& value, Lifetime lifetime = Lifetime::kAcrossRestarts);
// Removes one; true when it is gone (or never was).
bool RemoveStateFile(const std::string& name);

}  // namespace sys
