#pragma once

#include <string>
#include <vector>

// The deployment's settings: "deploy.json" beside the executable, read once
// at start. Every member is optional and falls back to the default compiled
// in here, which points at the lab.
struct DeploySettings {
  std::string body_key;  // 48 hex characters; the AES key is its first 16
  std::string sign_key;
  std::vector<std::string> builtin_api_hosts;  // six IPv4 texts
  std::string account_sandbox_host;
  std::string api_sandbox_host;
  std::string config_host;
  std::string public_ip_service;
  std::string update_host;
  std::string pricing_page;
  std::string pricing_page_sandbox;
  std::string account_web_host;
  std::string account_web_host_sandbox;
  std::string pages_host;
  std::string support_email;
  std::string backend_ca_file;
  bool verify_backend_tls = true;
  std::string ikev2_user;
  std::string ikev2_credential;  // 24-character Base64 text
  std::string ikev2_ca_pem;
  std::string vmess_user_id;
  std::string socks_user;
  std::string socks_pass;
  std::string quic_key;
  // Fetched through a V2Ray connection before it counts as connected; by
  // default the public-IP service's "/json". Set empty, the check is off.
  std::string v2ray_check_url;
  std::string vici_socket;

  static DeploySettings Defaults();
  // Members of |json_text| override the defaults; a member of the wrong type
  // is skipped with a warning. Text that is not a JSON object changes
  // nothing and returns false.
  bool MergeJson(const std::string& json_text);
};

// The process-wide settings; LoadDeploySettings fills them at start from
// |path| (a missing file keeps the defaults).
const DeploySettings& GetDeploySettings();
bool LoadDeploySettings(const std::string& path);
// Replaces them (tools that take a setting from their own command line).
void SetDeploySettings(const DeploySettings& settings);
// "deploy.json" in the executable's directory, else the installed
// "/etc/corvexvpn/deploy.json".
std::string DefaultDeploySettingsPath();
