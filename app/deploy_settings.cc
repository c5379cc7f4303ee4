/*
 * Keeps one process-wide settings object that starts from compiled-in defaults and is overlaid by
 * a JSON file. A load first resets the object, then merges the file member by member, so nothing
 * from an earlier load survives. Readers get a reference to the shared object, so a later load or
 * replacement shows through references they already hold. No lock guards it: replacing the
 * settings must not overlap with reads on other threads.
 */
#include "app/deploy_settings.h"

#include <unistd.h>

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/logging.h"
#include "util/json_text.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

// Filled during static initialization, so the defaults are there before any load. Static
// initializers in other source files cannot count on it being built yet.
DeploySettings g_settings = DeploySettings::Defaults();

void ReadString(const Json::Value& root, const char* name, std::string* out) {
  // An absent member is silent, while a JSON null counts as present and gets the warning below. An
  // empty string is a valid value and does replace the default.
  if (!root.isMember(name)) return;
  if (!root[name].isString()) {
    LOG(WARNING) << "deploy.json: \"" << name << "\" is not a string; the default stays";
    return;
  }
  *out = root[name].asString();
}

void ReadBool(const Json::Value& root, const char* name, bool* out) {
  if (!root.isMember(name)) return;
  if (!root[name].isBool()) {
    LOG(WARNING) << "deploy.json: \"" << name << "\" is not a boolean; the default stays";
    return;
  }
  *out = root[name].asBool();
}

void ReadStringList(const Json::Value& root, const char* name, std::vector<std::string>* out) {
  if (!root.isMember(name)) return;
  const Json::Value& list = root[name];
  bool ok = list.isArray() && !list.empty();
  // The whole list is checked before |out| is touched: ["a", 5] is refused entirely and the old
  // list stays, never half of the new one. An empty list is refused too.
  for (const auto& item : list) ok = ok && item.isString();
  if (!ok) {
    LOG(WARNING) << "deploy.json: \"" << name << "\" is not a list of strings; the default stays";
    return;
  }
  out->clear();
  for (const auto& item : list) out->push_back(item.asString());
}

// Shared by Defaults and MergeJson, so the check address is built the same way from either one's
// service.
std::string CheckUrlFor(const std::string& public_ip_service) { return "http://" + public_ip_service + "/json"; }

}  // namespace

DeploySettings DeploySettings::Defaults() {
  DeploySettings d;
  d.body_key = "c7f1a7f6ade8a0c1ba3d73c2b82b7068cee6976aa785c56a";
  d.sign_key = "62cef2797816e0056855d6143ea1e9101e6ac9973fc4289a";
  d.builtin_api_hosts = {"127.0.10.1", "127.0.10.2", "127.0.10.3", "127.0.10.4", "127.0.10.5", "127.0.10.6"};
  d.account_sandbox_host = "127.0.10.11";
  d.api_sandbox_host = "127.0.10.12";
  d.config_host = "127.0.10.20";
  d.public_ip_service = "127.0.10.21";
  d.update_host = "127.0.10.22";
  d.pricing_page = "https://127.0.10.23/pricing";
  d.pricing_page_sandbox = "https://127.0.10.24/pricing";
  d.account_web_host = "127.0.10.23";
  d.account_web_host_sandbox = "127.0.10.24";
  d.pages_host = "127.0.10.23";
  d.support_email = "support@corvexvpn.test";
  d.backend_ca_file = "lab-ca.pem";
  d.ikev2_user = "user1";
  d.ikev2_credential = "rGgllis8RAqEDj/apRWe5H==";
  d.vmess_user_id = "3b9e7d20-a5c4-4f18-9e6b-21d7c08fa593";
  d.socks_user = "0e8b5c73a19d26f4";
  d.socks_pass = "6d2c91e04b7a58f3";
  d.quic_key = "pwvkd7mlrej5ufnxo";
  d.vici_socket = "/var/run/charon.vici";
  // Derived from public_ip_service, so it has to come after that assignment.
  d.v2ray_check_url = CheckUrlFor(d.public_ip_service);
  return d;
}

bool DeploySettings::MergeJson(const std::string& json_text) {
  Json::Value root;
  // Tested before the first member is read, so a refused text leaves the object as it was.
  if (!ParseJsonText(json_text, &root) || !root.isObject()) {
    LOG(WARNING) << "deploy.json is not a JSON object; using the built-in defaults";
    return false;
  }
  ReadString(root, "body_key", &body_key);
  ReadString(root, "sign_key", &sign_key);
  ReadStringList(root, "builtin_api_hosts", &builtin_api_hosts);
  ReadString(root, "account_sandbox_host", &account_sandbox_host);
  ReadString(root, "api_sandbox_host", &api_sandbox_host);
  ReadString(root, "config_host", &config_host);
  ReadString(root, "public_ip_service", &public_ip_service);
  ReadString(root, "update_host", &update_host);
  ReadString(root, "pricing_page", &pricing_page);
  ReadString(root, "pricing_page_sandbox", &pricing_page_sandbox);
  ReadString(root, "account_web_host", &account_web_host);
  ReadString(root, "account_web_host_sandbox", &account_web_host_sandbox);
  ReadString(root, "pages_host", &pages_host);
  ReadString(root, "support_email", &support_email);
  ReadString(root, "backend_ca_file", &backend_ca_file);
  ReadBool(root, "verify_backend_tls", &verify_backend_tls);
  ReadString(root, "ikev2_user", &ikev2_user);
  ReadString(root, "ikev2_credential", &ikev2_credential);
  ReadString(root, "ikev2_ca_pem", &ikev2_ca_pem);
  ReadString(root, "vmess_user_id", &vmess_user_id);
  ReadString(root, "socks_user", &socks_user);
  ReadString(root, "socks_pass", &socks_pass);
  ReadString(root, "quic_key", &quic_key);
  v2ray_check_url = CheckUrlFor(public_ip_service);  // of this file's service
  ReadString(root, "v2ray_check_url", &v2ray_check_url);
  if (v2ray_check_url.empty()) {
    LOG(WARNING) << "deploy.json: \"v2ray_check_url\" is empty: a V2Ray node that carries no traffic will be "
                    "reported connected";
  }
  ReadString(root, "vici_socket", &vici_socket);
  if (body_key.size() < 16) {
    LOG(WARNING) << "deploy.json: \"body_key\" is shorter than 16 characters";
  }
  return true;
}

const DeploySettings& GetDeploySettings() { return g_settings; }

// False means either that the file could not be opened or that its text was not a JSON object; the
// defaults are in force in both cases. Members skipped for a wrong type do not make it false.
bool LoadDeploySettings(const std::string& path) {
  g_settings = DeploySettings::Defaults();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return g_settings.MergeJson(text.str());
}

// Copies the whole object as given. The check address is not derived again here, so a caller that
// changes public_ip_service sets v2ray_check_url itself.
void SetDeploySettings(const DeploySettings& settings) { g_settings = settings; }

std::string DefaultDeploySettingsPath() {
  // A build or demo tree carries its own; an installed client the system's.
  const std::string beside = util::ToNarrow(util::GetExecutableDirectory()) + "/deploy.json";
  // F_OK tests existence only. A file beside the executable is chosen even if it cannot be read,
  // and the load then ends with the defaults instead of trying the system path.
  return access(beside.c_str(), F_OK) == 0 ? beside : "/etc/corvexvpn/deploy.json";
}
