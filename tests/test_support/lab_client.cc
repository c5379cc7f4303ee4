/*
 * Makes the server list and node addresses that lab tests feed to a client, finds the tunnel's far
 * end among the system's adapters, and drains the task workers at the end of a test. The functions
 * keep no state between calls.
 */
#include "tests/test_support/lab_client.h"

#include <json/json.h>

#include "app/thread_task.h"
#include "ov/openvpn/tap_adapter.h"
#include "platform/sys/net_adapters.h"
#include "util/json_text.h"

namespace testing_support {

std::string LabNode(int n) { return "10.77." + std::to_string(n) + ".2"; }

std::string TunnelGateway() {
  std::vector<sys::NetAdapter> adapters;
  sys::ListNetAdapters(&adapters);
  for (const auto& a : adapters) {
    if (!a.ipv4.empty() && a.description == kTapDescription) return a.ipv4.substr(0, a.ipv4.rfind('.')) + ".1";
  }
  return std::string();
}

std::string LabV2rayDescriptor(int n) {
  switch (n) {
    case 6:
      return "ss://10.77.6.2:1080;plugin=vest-tcp;mode=none;";
    case 7:
      return "ss://10.77.7.2:10086;plugin=vest-udp;outbound=vmess;mode=tcp;";
    case 8:
      return "ss://10.77.8.2:443;plugin=vest-udp;outbound=vmess;mode=tls;host=v2node;";
    case 9:  // the address of node 5, where no V2Ray server runs
      return "ss://10.77.5.2:1080;plugin=vest-tcp;mode=none;";
    default:
      return "";
  }
}

std::string LabServerList(const std::vector<int>& nodes, const std::string& connect_priority,
                          const std::vector<std::string>& countries) {
  Json::Value root;
  Json::Value& d = root["DEFAULT"];
  d["free_banned"] = 0;
  d["iap_banned"] = 0;
  d["vip_banned"] = 0;
  d["user_ip"] = "198.51.100.23";
  int load = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int n = nodes[i];
    Json::Value s;
    const std::string descriptor = LabV2rayDescriptor(n);
    // A descriptor takes precedence over the node number. Nodes 1, 2 and 6 get types 3, 4 and 7,
    // and with rising loads of 0, 40 and 80 they keep the order given.
    s["service_type"] = !descriptor.empty() ? 7 : n == 2 ? 4 : 3;
    if (!descriptor.empty()) s["plugins"].append(descriptor);
    // Node 9 borrows the address of node 5, matching its descriptor.
    s["host_ip"] = LabNode(n == 9 ? 5 : n);
    s["city"] = "Lab";
    s["country"] = i < countries.size() ? countries[i] : "DE";
    s["server_load"] = load;
    load += 40;
    s["is_recommend"] = 0;
    d["servers"].append(s);
  }
  d["vip_servers"] = Json::Value(Json::arrayValue);
  Json::Value config;
  // The priority text is pasted in unquoted, so it must itself be valid JSON, such as [1,2].
  ParseJsonText("{\"connect_priority\":" + connect_priority +
                    ",\"openvpn\":{\"prior_ports\":{\"template_id\":\"lab-free\","
                    "\"template_extended\":\"cipher AES-128-GCM\",\"obscure-key\":\"\","
                    "\"udp\":[1194],\"tcp\":[443]}}}",
                &config);
  d["config"] = config;
  return CompactJson(root);
}

void StopTaskWorkersWhenIdle(base::MessageLoop* ui_loop) {
  auto queued = [] {
    size_t n = 0;
    for (int i = 0; i < ThreadHelp::kTaskWorkerCount; ++i) n += ThreadHelp::TaskWorker(i)->PendingCount();
    return n;
  };
  // The outcome is ignored: if the queues are not empty after 10 seconds, the workers are stopped
  // all the same.
  RunLoopUntil(
      ui_loop, [&] { return queued() == 0; }, 10000);
  // The task taken last may still be running; its result comes back by post.
  RunLoopUntil(
      ui_loop, [] { return false; }, 300);
  ThreadHelp::StopTaskWorkers();
  // Runs after the stop, when the workers can post nothing further, so their last results are
  // handled here.
  ui_loop->RunUntilIdle();
}

}  // namespace testing_support
