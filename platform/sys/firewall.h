#pragma once

#include <string>

namespace sys {

// The firewall's authorised applications, kept in "firewall.json" of the
// state directory: {"authorized_applications": {PATH: {"name", "enabled"}}}.
// Linux has no per-program firewall permission; the record keeps what the
// client granted so that it is granted once and can be inspected.
bool IsAuthorizedApplicationEnabled(const std::string& path);
bool AddAuthorizedApplication(const std::string& path, const std::string& name);

}  // namespace sys
