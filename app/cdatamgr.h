#pragma once

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov/v2ray_glue/v2ray_config.h"

// The signed-in user's account, written by the account service on the UI
// thread (the OAuth token is kept apart, under its own lock).
struct AccountState {
  std::string social_uid;
  std::string task_id;
  std::string product_id;
  std::string product_name;
  int32_t status = 0;  // subscription status; 1 = active
  int64_t expire_at_ms = 0;
  int64_t effective_at_ms = 0;
  int32_t auto_renew_status = 0;
  std::string nickname;
  std::string avatar;
  std::string email;
  std::string password;
  int32_t social_number = 0;
  int32_t max_bind_count = 0;
  int32_t current_bind_count = 0;
  std::string last_status_text;
};

// The engine a node is served by, as the server list names it.
enum ServiceType : int32_t { kServiceNone = 0, kServiceOpenVpn = 3, kServiceIkev2 = 4, kServiceV2ray = 7 };

// A probe delay above this (or a failure, which is negative) ranks a node
// as unreachable.
inline constexpr int32_t kMaxReachableDelayMs = 3000;

// One server node of the list.
struct ServerEntry {
  int32_t service_type = kServiceNone;  // ServiceType
  std::string host;
  std::string city;
  int32_t server_load = 0;
  std::string country;
  int32_t recommended = 0;
  std::string icon;
  int32_t delay = INT32_MAX;  // measured ms; INT32_MAX until measured
  int32_t name_id = 0;        // language text of the location name
  std::string group;          // country + "Free" or "VIP"
  int32_t vip = 0;
  std::vector<PluginDescriptor> plugins;  // V2Ray nodes
};

// One tier's OpenVPN configuration.
struct ServerConfig {
  std::string template_id;
  std::string cipher_line;
  std::string obscure_key;
  std::vector<int32_t> udp_ports;
  std::vector<int32_t> tcp_ports;
  std::vector<int32_t> connect_priority;
  std::string template_text;
};

// The nodes of one location and tier, best first.
struct NodeGroup {
  std::vector<ServerEntry> nodes;
  std::set<int> tried;
  int cursor = 0;
  int picked = 0;  // how many of its nodes a connection to this location took
};

using GroupMap = std::unordered_map<std::string, NodeGroup>;

inline constexpr char kOptimalLocation[] = "Optimal Location";

// A location's measured delay as the list shows it: "NN ms", or a dash
// when its probe did not answer.
std::string DelayText(int32_t delay);

// A template answer that cannot be used: empty, or a JSON object with a
// string member "msg".
bool IsErrorAnswer(const std::string& text);
// A template id names a file of the data directory: it must stay a plain
// name there (no separators, no "..", not empty).
bool IsSafeTemplateId(const std::string& id);

// The data manager: the server catalogue and the account state of the main
// window, used on the UI thread. Its OAuth token is also read by the
// transport on worker threads, so it lives under its own lock, and the
// transport can ask for it whether or not a data manager exists.
class CDataMgr {
 public:
  // The list view's sink.
  class Delegete {
   public:
    virtual ~Delegete() = default;
    virtual void AddServerItem(const ServerEntry& entry, bool selected) = 0;
  };

  explicit CDataMgr(Delegete* delegate = nullptr);
  ~CDataMgr();
  CDataMgr(const CDataMgr&) = delete;
  CDataMgr& operator=(const CDataMgr&) = delete;

  // The catalogue.
  void ParseServerList(const std::string& text);
  std::vector<std::string> GetPingHosts() const;
  void PopulateView();
  std::string GetActiveObscureKey() const;

  // OpenVPN templates (fetched on the I/O thread, stored on the UI thread).
  void GetOvTemplate();
  void GetOvTemplateOnThread(const std::string& template_id, bool vip);
  void SetOvTemplate(const std::string& text, bool vip);

  // Ranking and node choice.
  static int32_t NodeScore(const ServerEntry& entry);
  void ApplyPingResults(const std::vector<int32_t>& delays);
  void BuildGroups();
  ServerEntry GetNextNode();
  // The next untried node of a location the user chose, by the same rule.
  static ServerEntry NextGroupNode(NodeGroup* group);
  // Whether GetNextNode has a node left to give.
  bool FreeListExhausted() const { return free_pick_.cursor >= static_cast<int>(ranked_free_.size()); }
  bool VipListExhausted() const { return vip_pick_.cursor >= static_cast<int>(ranked_vip_.size()); }
  // Before the first pick of a new Optimal Location connection: pick counts,
  // the total counter and both tried sets (not the cursors).
  void ResetNodeChoice();
  // The node choice of a connection, for |location| (a group key, or the
  // Optimal Location, or empty, which means the same): the first node of a
  // new connection, then the next one after each failed attempt. An empty
  // entry when none is left.
  ServerEntry FirstNodeToTry(const std::string& location);
  // Before a reconnect round: it starts over from the best nodes, so the
  // Optimal Location's cursors go back to the start of their lists too
  // (a new connection's first pick keeps them).
  void RestartNodeChoice();
  ServerEntry NextNodeToTry(const std::string& location);
  static bool IsOptimal(const std::string& location) { return location.empty() || location == kOptimalLocation; }

  // The connect priority of the next OpenVPN attempt (1 when the list has
  // none); it moves on after each attempt and back to the first at a user
  // disconnect.
  int CurrentConnectPriority() const;
  void AdvanceConnectPriority();
  void ResetConnectPriority() { connect_priority_cursor_ = 0; }

  const std::vector<ServerEntry>& entries() const { return entries_; }
  const std::vector<ServerEntry>& ranked_free() const { return ranked_free_; }
  const std::vector<ServerEntry>& ranked_vip() const { return ranked_vip_; }
  const GroupMap& all_groups() const { return all_groups_; }
  const GroupMap& free_groups() const { return free_groups_; }
  const GroupMap& vip_groups() const { return vip_groups_; }
  const ServerConfig& free_config() const { return free_config_; }
  const ServerConfig& vip_config() const { return vip_config_; }
  const std::vector<int32_t>& connect_priority() const { return connect_priority_; }
  int connect_priority_cursor() const { return connect_priority_cursor_; }
  int32_t free_banned() const { return free_banned_; }
  int32_t iap_banned() const { return iap_banned_; }
  int32_t vip_banned() const { return vip_banned_; }
  bool RegionBanned() const { return free_banned_ == 1 && iap_banned_ == 1 && vip_banned_ == 1; }
  const std::string& user_ip() const { return user_ip_; }
  const std::string& region() const { return region_; }
  void set_selected_location(const std::string& group_key) { selected_location_ = group_key; }
  const std::string& selected_location() const { return selected_location_; }
  // The group of the location |country| ("DE", any case): the account's
  // tier first; empty when the list has none.
  std::string FindGroup(const std::string& country) const;
  bool connect_failed = false;

  // The account.
  AccountState& account() { return account_; }
  const AccountState& account() const { return account_; }
  // An active subscription that has an expiry time.
  bool IsVip() const { return account_.status == 1 && account_.expire_at_ms > 0; }

  void SetOAuthToken(const std::string& token);
  std::string GetOAuthToken() const;
  // The connection id of the current attempt (written by the connection
  // controller, copied by the connection report).
  void SetConnectionId(const std::string& id);

  // The token and connection id of the live data manager; empty when there
  // is none.
  static std::string CurrentOAuthToken();
  static std::string CurrentConnectionId();

 private:
  struct PickState {
    int cursor = 0;
    int picks = 0;
    std::set<int> tried;
  };
  void LoadCountryTable();
  static ServerEntry Pick(const std::vector<ServerEntry>& list, int* cursor, std::set<int>* tried);

  Delegete* delegate_;
  std::vector<ServerEntry> entries_;
  std::vector<ServerEntry> ranked_free_;
  std::vector<ServerEntry> ranked_vip_;
  std::vector<int32_t> connect_priority_;
  int connect_priority_cursor_ = 0;
  PickState free_pick_;
  PickState vip_pick_;
  int total_picks_ = 0;
  std::string selected_location_;
  int32_t free_banned_ = 0;
  int32_t iap_banned_ = 0;
  int32_t vip_banned_ = 0;
  std::string user_ip_;
  std::string region_;
  ServerConfig free_config_;
  ServerConfig vip_config_;
  GroupMap all_groups_;
  GroupMap free_groups_;
  GroupMap vip_groups_;
  std::unordered_map<std::string, std::string> country_table_;
  AccountState account_;
};
