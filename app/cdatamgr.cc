/*
 * Turns the server list into a catalogue of nodes, feeds it to the list view, and holds the OAuth
 * token and connection id that worker threads may read. ParseServerList fills the entries and the
 * configuration of both tiers. PopulateView and FindGroup read the groups instead, which are built
 * from the entries once ping results are applied, so they show a new list only after that step.
 * The token and id are file-level variables under one mutex, tied to the live instance; the
 * catalogue has no lock and stays on the UI thread.
 */
#include "app/cdatamgr.h"

#include <cctype>
#include <mutex>

#include "app/resources.h"
#include "app/switches.h"
#include "platform/base/logging.h"
#include "util/json_text.h"

namespace {
// One lock for the live instance pointer and its token, so a worker never
// reads a token of a data manager that is being destroyed.
std::mutex g_token_mutex;
CDataMgr* g_live = nullptr;
std::string g_oauth_token;
std::string g_connection_id;
}  // namespace

// The instance built last becomes the live one and starts with an empty token and id. From then on
// the setters of an earlier instance do nothing and its GetOAuthToken returns an empty string.
CDataMgr::CDataMgr(Delegete* delegate) : delegate_(delegate), all_groups_(8), free_groups_(8), vip_groups_(8) {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  g_live = this;
  g_oauth_token.clear();
  g_connection_id.clear();
}

CDataMgr::~CDataMgr() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  // An older instance destroyed after a newer one was built must not wipe the newer one's token.
  if (g_live == this) {
    g_live = nullptr;
    g_oauth_token.clear();
    g_connection_id.clear();
  }
}

void CDataMgr::SetOAuthToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  if (g_live == this) g_oauth_token = token;
}

std::string CDataMgr::GetOAuthToken() const {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  return g_live == this ? g_oauth_token : std::string();
}

std::string CDataMgr::CurrentOAuthToken() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  // The copy is made while the lock is held, so the caller's string stays valid after the data
  // manager is gone.
  return g_live ? g_oauth_token : std::string();
}

void CDataMgr::SetConnectionId(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  if (g_live == this) g_connection_id = id;
}

std::string CDataMgr::CurrentConnectionId() {
  std::lock_guard<std::mutex> lock(g_token_mutex);
  return g_live ? g_connection_id : std::string();
}

// ----------------------------------------------------------------- catalogue

namespace {

// Keeps order and duplicates and drops what is not an int. An array without one int gives an empty
// list, which then replaces the caller's old values.
std::vector<int32_t> IntElements(const Json::Value& array) {
  std::vector<int32_t> out;
  for (const auto& v : array) {
    if (v.isInt()) out.push_back(v.asInt());
  }
  return out;
}

// Config rules: each member replaced only when present with the right type.
void ReadConfig(const Json::Value& c, ServerConfig* config) {
  if (!c.isObject()) return;
  if (c["connect_priority"].isArray()) config->connect_priority = IntElements(c["connect_priority"]);
  const Json::Value& openvpn = c["openvpn"];
  // Leaving here keeps a connect_priority that was just replaced, while ports, key, cipher line
  // and template id stay as they were.
  if (!openvpn.isObject() || !openvpn.isMember("prior_ports")) return;
  const Json::Value& p = openvpn["prior_ports"];
  if (!p.isObject()) return;
  if (p["udp"].isArray()) config->udp_ports = IntElements(p["udp"]);
  if (p["tcp"].isArray()) config->tcp_ports = IntElements(p["tcp"]);
  if (p["obscure-key"].isString()) config->obscure_key = p["obscure-key"].asString();
  if (p["template_extended"].isString()) {
    const std::string text = p["template_extended"].asString();
    // Lines split on line feeds; an empty last piece is not a line.
    size_t start = 0;
    // Keeps the first line that contains "cipher" anywhere. For "dev tun\ncipher X" the first feed
    // is at 7, so "dev tun" is passed over and start becomes 8; the next search finds no feed, and
    // the rest, "cipher X", is taken. Without a match the old cipher_line stays.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.find("cipher") != std::string::npos) {
        config->cipher_line = line;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (p["template_id"].isString()) config->template_id = p["template_id"].asString();
}

// v must be an object or null, as jsoncpp's member lookup requires; the caller skips other
// elements first.
std::string TextMember(const Json::Value& v, const char* name) {
  return v[name].isString() ? v[name].asString() : std::string();
}

}  // namespace

// The resource holds names and ids as two parallel arrays, paired by position. The shorter one
// sets the limit: keys DE and FR with the single id "12" store only DE. On any early return the
// table stays empty, and the next ParseServerList tries again.
void CDataMgr::LoadCountryTable() {
  Json::Value root;
  if (!ParseJsonText(std::string(LoadResource("COUNTRY", 108)), &root) || !root.isObject()) return;
  const Json::Value& dict = root["plist"]["dict"]["dict"];
  if (!dict.isObject()) return;
  std::vector<std::string> keys, ids;
  for (const auto& v : dict["key"]) {
    if (v.isString()) keys.push_back(v.asString());
  }
  for (const auto& v : dict["string"]) {
    if (v.isString()) ids.push_back(v.asString());
  }
  for (size_t i = 0; i < keys.size() && i < ids.size(); ++i) {
    country_table_[keys[i]] = ids[i];
  }
}

void CDataMgr::ParseServerList(const std::string& text) {
  if (country_table_.empty()) LoadCountryTable();
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) return;
  const std::vector<std::string> names = root.getMemberNames();  // sorted
  // The names come sorted, so a document with "US" and "DE" uses "DE". An empty document gives
  // "DEFAULT", which has no servers array, and parsing ends below.
  region_ = names.empty() ? "DEFAULT" : names.front();
  const Json::Value& r = root[region_];
  if (!r.isObject() || !r["servers"].isArray()) return;
  if (r["free_banned"].isInt()) free_banned_ = r["free_banned"].asInt();
  if (r["iap_banned"].isInt()) iap_banned_ = r["iap_banned"].asInt();
  if (r["vip_banned"].isInt()) vip_banned_ = r["vip_banned"].asInt();

  // Cleared only once a servers array is known to be there, so an unusable answer keeps the former
  // nodes. The ranked lists and groups still hold the previous catalogue until ApplyPingResults
  // runs.
  entries_.clear();
  auto append = [this](const Json::Value& servers, int vip) {
    for (const auto& s : servers) {
      if (!s.isObject()) continue;
      ServerEntry e;
      if (s["service_type"].isInt()) e.service_type = s["service_type"].asInt();
      // OpenVPN, IKEv2 and V2Ray nodes; an entry without a type is kept.
      if (s["service_type"].isInt() && e.service_type != kServiceOpenVpn && e.service_type != kServiceIkev2 &&
          e.service_type != kServiceV2ray) {
        continue;
      }
      // Once a protocol is set, this also drops the entries without a type, which the test above
      // lets through.
      if (g_protocol_type != 0 && e.service_type != g_protocol_type) continue;
      e.host = TextMember(s, "host_ip");
      e.city = TextMember(s, "city");
      e.country = TextMember(s, "country");
      if (s["server_load"].isInt()) e.server_load = s["server_load"].asInt();
      if (s["is_recommend"].isInt()) e.recommended = s["is_recommend"].asInt();
      if (s["country"].isString()) {
        auto it = country_table_.find(e.country);
        // A country that is not in the table keeps name_id 0.
        if (it != country_table_.end() && !it->second.empty()) e.name_id = std::stoi(it->second);
      }
      ParsePluginDescriptors(s["plugins"], &e.plugins);
      // "DE" becomes "DEFree" or "DEVIP". FindGroup builds the same key, so the two must change
      // together.
      e.group = e.country + (vip ? "VIP" : "Free");
      e.vip = vip;
      entries_.push_back(e);
    }
  };
  append(r["servers"], 0);
  // Without a vip_servers array, the configurations, the connect priority and user_ip keep their
  // earlier values.
  if (!r["vip_servers"].isArray()) return;
  append(r["vip_servers"], 1);
  if (r.isMember("config")) {
    if (r["config"]["connect_priority"].isArray()) {
      connect_priority_ = IntElements(r["config"]["connect_priority"]);
    }
    ReadConfig(r["config"], &free_config_);
  }
  if (r.isMember("vip_config")) ReadConfig(r["vip_config"], &vip_config_);
  if (r["user_ip"].isString()) user_ip_ = r["user_ip"].asString();
}

// The order is part of the result: ApplyPingResults matches delays to entries by index, so the
// entries must not be parsed again or sorted while a ping over these hosts is under way.
std::vector<std::string> CDataMgr::GetPingHosts() const {
  std::vector<std::string> hosts;
  for (const auto& e : entries_) hosts.push_back(e.host);
  return hosts;
}

std::string CDataMgr::GetActiveObscureKey() const {
  return IsVip() ? vip_config_.obscure_key : free_config_.obscure_key;
}

void CDataMgr::PopulateView() {
  if (!delegate_) return;
  bool group_selected = false;
  // A remembered location counts only if the current list has nodes for it. Otherwise the optimal
  // row is marked, so the view is never left without a selection.
  if (!selected_location_.empty() && selected_location_ != kOptimalLocation) {
    auto it = all_groups_.find(selected_location_);
    group_selected = it != all_groups_.end() && !it->second.nodes.empty();
  }
  ServerEntry optimal;
  optimal.icon = "ic_location.png";
  optimal.country = kOptimalLocation;
  optimal.name_id = 136;
  delegate_->AddServerItem(optimal, !group_selected);
  auto add_groups = [&](const GroupMap& groups) {
    for (const auto& [key, group] : groups) {
      if (group.nodes.empty()) continue;
      // The front node is the best one because the entries were sorted before the groups were
      // built. The rows themselves follow the hash map's order, which is unspecified.
      const ServerEntry& best = group.nodes.front();
      delegate_->AddServerItem(best, group_selected && best.group == selected_location_);
    }
  };
  if (IsVip()) {
    add_groups(vip_groups_);
    add_groups(free_groups_);
  } else {
    add_groups(free_groups_);
    add_groups(vip_groups_);
  }
}

std::string CDataMgr::FindGroup(const std::string& country) const {
  std::string code = country;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (code.empty()) return std::string();
  const std::string preferred = code + (IsVip() ? "VIP" : "Free");
  if (all_groups_.count(preferred)) return preferred;
  for (const auto& [key, group] : all_groups_) {
    // Reached when the account's own tier lacks the country: a VIP account asking for "de" tries
    // "DEVIP" first, then takes a key that starts with "DE", such as "DEFree".
    if (key.rfind(code, 0) == 0) return key;
  }
  return std::string();
}

std::string DelayText(int32_t delay) {
  // Zero is a real measurement and shows as "0 ms". A delay above the reachable limit still shows
  // its number, such as "3500 ms".
  return delay == INT32_MAX || delay < 0 ? "\u2013" : std::to_string(delay) + " ms";
}
