/*
 * Keeps the user settings as one JSON object, "window", in corvex.cfg, and works out the data
 * directory and the interface language. Load reads the whole file and hands it to LoadFromText,
 * while Save writes what ToText builds, so those two must agree on member names and types. The
 * fields belong to one process-wide instance and have no lock of their own.
 */
#include "app/app_settings.h"

#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/address.h"
#include "platform/sys/locale.h"
#include "platform/sys/user_dirs.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

std::wstring GetDataDir() {
  // Beside the executable when it may be written there (the root client),
  // else the user's configuration folder.
  static const std::wstring dir = [] {
    // Worked out once, on the first call, so a later change of the environment has no effect. An
    // empty tree is passed on empty, since adding "/data" would name a directory at the file
    // system root.
    const std::string tree = util::GetSelfContainedDirectory();
    return util::ToWide(sys::WritableOr(tree.empty() ? tree : tree + "/data", "XDG_CONFIG_HOME", ".config")) + L"/";
  }();
  return dir;
}

// The whole id is compared, not its language part: 1049 gives "ru", while an id not listed, such
// as 1033, falls through to "en".
std::wstring LanguageForLocaleId(int locale_id) {
  switch (locale_id) {
    case 25:
    case 1049:
      return L"ru";
    case 1058:
      return L"ua";
    case 2058:
    case 3082:
      return L"es";
    default:
      return L"en";
  }
}

AppSettings* AppSettings::Instance() {
  static AppSettings settings;
  return &settings;
}

std::wstring AppSettings::DataDir() const { return data_dir_override.empty() ? GetDataDir() : data_dir_override; }

bool AppSettings::LoadFromText(const std::string& raw) {
  // Keeps the text before the first 0xFF byte, or all of it when there is none. That byte never
  // occurs in valid UTF-8, so the cut cannot split a character.
  const std::string text = raw.substr(0, raw.find('\xff'));
  Json::Value root;
  if (!ParseJsonText(text, &root, /*allow_comments=*/false) || !root.isObject()) return false;
  // Only a missing "window" is a fault. One that is not an object changes no field, yet still
  // counts as loaded.
  if (!root.isMember("window")) return false;
  const Json::Value& window = root["window"];
  if (window.isObject()) {
    if (window["lan"].isString()) lan = util::ToWide(window["lan"].asString());
    if (window["channel"].isString()) channel = window["channel"].asString();
    if (window["log"].isInt()) log = window["log"].asInt();
    // The older member is read first so that "protection" wins when both are present. An unknown
    // name keeps the value reached so far: block_on_drop false with an unknown protection name
    // ends as kOff.
    if (window["block_on_drop"].isBool()) {
      protection = window["block_on_drop"].asBool() ? ProtectionMode::kOnDrop : ProtectionMode::kOff;
    }
    if (window["protection"].isString()) {
      protection = ProtectionModeByName(window["protection"].asString()).value_or(protection);
    }
    if (window["allow_lan"].isBool()) allow_lan = window["allow_lan"].asBool();
    // The list is replaced, not merged, so an empty array removes the servers set before.
    if (window["dns_servers"].isArray()) {
      dns_servers.clear();
      for (const auto& server : window["dns_servers"]) {
        if (server.isString() && sys::IsAddressLiteral(server.asString())) {
          dns_servers.push_back(server.asString());
        } else {
          LOG(WARNING) << "settings: a name server in dns_servers that is no address literal is left out";
        }
      }
    }
    if (window["auto_reconnect"].isBool()) auto_reconnect = window["auto_reconnect"].asBool();
    if (window["auto_connect"].isBool()) auto_connect = window["auto_connect"].asBool();
    if (window["launch_at_login"].isBool()) launch_at_login = window["launch_at_login"].asBool();
    if (window["last_location"].isString()) last_location = window["last_location"].asString();
  }
  loaded = true;
  return true;
}

std::string AppSettings::ToText() const {
  Json::Value window(Json::objectValue);
  window["log"] = log;
  window["lan"] = util::ToNarrow(lan);
  window["channel"] = channel;
  window["protection"] = ProtectionModeName(protection);
  window["allow_lan"] = allow_lan;
  // Set as an array up front, so that an empty list is written as [] and clears the servers when
  // read back.
  window["dns_servers"] = Json::Value(Json::arrayValue);
  for (const auto& server : dns_servers) window["dns_servers"].append(server);
  window["auto_reconnect"] = auto_reconnect;
  window["auto_connect"] = auto_connect;
  window["launch_at_login"] = launch_at_login;
  window["last_location"] = last_location;
  Json::Value root(Json::objectValue);
  root["window"] = window;
  return CompactJson(root) + "\n";
}

bool AppSettings::Load() {
  const std::wstring dir = DataDir();
  if (dir.empty()) return false;
  std::ifstream in(util::ToNarrow(dir + L"corvex.cfg"), std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return LoadFromText(text.str());
}

bool AppSettings::Save() {
  // Written beside the old file and renamed over it, so a crash mid-write
  // cannot leave a torn settings file.
  const std::string path = util::ToNarrow(DataDir() + L"corvex.cfg");
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const std::string text = ToText();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands left of && so that it runs even after a failed write, and ok keeps the earlier
  // failure.
  ok = (std::fflush(f) == 0) && ok;
  // The data must reach the disk before the rename, or a power loss could leave the new name on an
  // incomplete file.
  ok = (fsync(fileno(f)) == 0) && ok;
  std::fclose(f);
  // After a failed write the rename is not attempted, so the old settings file stays as it was.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::wstring AppSettings::GetLanguage() const {
  if (!lan.empty()) return lan;
  return LanguageForLocaleId(sys::GetLocaleInfo().locale_id);
}
