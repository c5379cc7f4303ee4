/*
 * Keeps machine-wide values in one JSON state file and root certificates as separate PEM files
 * named by their content. A value is set by reading the whole document, changing one entry and
 * writing it all back.
 */
#include "platform/compat/registry.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/sys/state_store.h"

namespace sys {
namespace {

constexpr char kRegistry[] = "registry.json";

std::string RootPath(const std::string& pem) {
  char name[32];
  // The same text hashes to the same name, so adding it again replaces one file; 3 + 16 + 4
  // characters and the terminator fit in 32.
  std::snprintf(name, sizeof name, "ca-%016zx.pem", std::hash<std::string>()(pem));
  return StateDirectory() + "/certs/root/" + name;
}

}  // namespace

std::optional<uint32_t> RegGetDword(const std::string& key, const std::string& name) {
  const Json::Value v = ReadStateFile(kRegistry)[key][name];
  // A missing key or name reads as null and ends here, as does text or a negative number.
  if (!v.isUInt()) return std::nullopt;
  return v.asUInt();
}

bool RegSetDword(const std::string& key, const std::string& name, uint32_t value) {
  Json::Value doc = ReadStateFile(kRegistry);
  doc[key][name] = value;
  return WriteStateFile(kRegistry, doc);
}

bool AddRootCertificate(const std::string& pem) {
  const std::string path = RootPath(pem);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Written beside its target, so the rename stays within one file system and readers never see
  // half a certificate.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << pem)) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

bool HasRootCertificate(const std::string& pem) { return std::filesystem::exists(RootPath(pem)); }

}  // namespace sys
