#include "tests/test_support/lab_client.h"

#include <json/json.h>

#include "app/json_text.h"
#include "app/thread/activation_tasks.h"
#include "app/thread/ping_task.h"

namespace testing_support {

std::string LabNode(int n) { return "10.77." + std::to_string(n) + ".2"; }

std::string LabServerList(const std::vector<int>& nodes, const std::string& connect_priority) {
  Json::Value root;
  Json::Value& d = root["DEFAULT"];
  d["free_banned"] = 0;
  d["iap_banned"] = 0;
  d["vip_banned"] = 0;
  d["user_ip"] = "198.51.100.23";
  int load = 0;
  for (int n : nodes) {
    Json::Value s;
    s["service_type"] = 3;
    s["host_ip"] = LabNode(n);
    s["city"] = "Lab";
    s["country"] = "DE";
    s["server_load"] = load;
    load += 40;  // far apart, so that probe noise never reorders them
    s["is_recommend"] = 0;
    d["servers"].append(s);
  }
  d["vip_servers"] = Json::Value(Json::arrayValue);
  Json::Value config;
  ParseJsonText("{\"connect_priority\":" + connect_priority +
                    ",\"openvpn\":{\"prior_ports\":{\"template_id\":\"lab-free\","
                    "\"template_extended\":\"cipher AES-128-GCM\",\"obscure-key\":\"\","
                    "\"udp\":[1194],\"tcp\":[443]}}}",
                &config);
  d["config"] = config;
  return CompactJson(root);
}

std::unique_ptr<CDataMgr> LoadLabCatalogue(base::MessageLoop* ui_loop, AccountRecord* account) {
  struct Sink : TaskCallBack {
    void OnCallBack(ThreadHelp::CThreadTaskBase*) override {}
  } sink;
  HttpRequestTask list(0, "", "", "", &sink);
  list.Run();
  if (list.response().empty()) return nullptr;
  auto data = std::make_unique<CDataMgr>();
  data->ParseServerList(list.response());
  if (data->entries().empty()) return nullptr;
  data->GetOvTemplate();
  if (!RunLoopUntil(ui_loop, [&] { return !data->free_config().template_text.empty(); }, 10000)) return nullptr;
  CPingTask ping(data->GetPingHosts(), &sink);
  ping.Run();
  data->ApplyPingResults(ping.delays());
  *account = list.account();
  return data;
}

}  // namespace testing_support
