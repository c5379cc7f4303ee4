#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Machine-wide values that have no Linux meaning of their own but that the
// engines set and read back ("registry.json" of the state directory, by key
// path and value name), and the trusted root certificates (PEM files in
// "certs/root" of the state directory).
namespace sys {

std::optional<uint32_t> RegGetDword(const std::string& key, const std::string& name);
bool RegSetDword(const std::string& key, const std::string& name, uint32_t value);

// Adds a PEM certificate to the root store, replacing an identical copy.
bool AddRootCertificate(const std::string& pem);
bool HasRootCertificate(const std::string& pem);

}  // namespace sys
