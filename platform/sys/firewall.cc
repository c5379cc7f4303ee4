/*
 * Keeps grants as entries in one JSON state file, read afresh on every call.
 */
#include "platform/sys/firewall.h"

#include "platform/sys/state_store.h"

namespace sys {

namespace {
constexpr char kFile[] = "firewall.json";
constexpr char kApps[] = "authorized_applications";
}  // namespace

bool IsAuthorizedApplicationEnabled(const std::string& path) {
  const Json::Value app = ReadStateFile(kFile)[kApps][path];
  // A missing entry, or an "enabled" that is not a boolean, counts as not granted.
  return app.isObject() && app["enabled"].isBool() && app["enabled"].asBool();
}

bool AddAuthorizedApplication(const std::string& path, const std::string& name) {
  Json::Value doc = ReadStateFile(kFile);
  // Indexing a non-object by name would fail, so such a value is replaced; existing grants stay.
  if (!doc[kApps].isObject()) doc[kApps] = Json::Value(Json::objectValue);
  doc[kApps][path]["name"] = name;
  doc[kApps][path]["enabled"] = true;
  return WriteStateFile(kFile, doc);
}

}  // namespace sys
