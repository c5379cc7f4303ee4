// Parse + rank + group of a generated 10,000-node list, next to a bare
// jsoncpp parse of the same text, in one run; prints the ratio.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/cdatamgr.h"
#include "bench/bench_figures.h"

namespace {

// The fixed seed gives the same text on each run. The first four fifths of the nodes go to
// "servers" and the rest to "vip_servers": 8000 and 2000 of 10000.
std::string GenerateList(int nodes) {
  const char* countries[] = {"US", "DE", "GB", "FR", "JP", "NL", "SG", "CA", "XX", "BR"};
  std::mt19937 rng(11);
  std::string text =
      R"({"DEFAULT":{"free_banned":0,"iap_banned":0,"vip_banned":0,"user_ip":"198.51.100.1","servers":[)";
  auto node = [&](int i) {
    char buf[256];
    std::snprintf(
        buf, sizeof buf,
        R"({"service_type":%d,"host_ip":"10.%d.%d.%d","city":"City %d","country":"%s","server_load":%d,"is_recommend":%d})",
        i % 2 ? 3 : 4, i / 65536 % 256, i / 256 % 256, i % 256, i % 97, countries[rng() % 10],
        static_cast<int>(rng() % 100), static_cast<int>(rng() % 2));
    return std::string(buf);
  };
  for (int i = 0; i < nodes * 4 / 5; ++i) text += (i ? "," : "") + node(i);
  text += R"(],"vip_servers":[)";
  // This range starts at 8000, not 0, so the comma test compares with its first index; a leading
  // comma would break the JSON.
  for (int i = nodes * 4 / 5; i < nodes; ++i) text += (i > nodes * 4 / 5 ? "," : "") + node(i);
  text +=
      R"(],"config":{"connect_priority":[1,2],"openvpn":{"prior_ports":{"template_id":"t","template_extended":"cipher AES-128-GCM","obscure-key":"","udp":[1194],"tcp":[443]}}}}})";
  return text;
}

// Takes the middle of the sorted times, times[7] for 15 runs, so a few slow runs do not shift the
// result. runs must be at least 1.
template <typename F>
double MedianMs(F f, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string text = GenerateList(10000);
  std::mt19937 rng(5);
  std::vector<int32_t> delays(10000);
  // About one node in ten gets -2, the others 0 to 799.
  for (auto& d : delays) d = rng() % 10 == 0 ? -2 : static_cast<int32_t>(rng() % 800);

  const double bare = MedianMs(
      [&] {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        reader->parse(text.data(), text.data() + text.size(), &root, &errors);
      },
      15);
  const double ours = MedianMs(
      [&] {
        // A new object for each run keeps an earlier run's list out of the timing; its
        // construction and destruction are counted.
        CDataMgr data;
        data.ParseServerList(text);
        data.ApplyPingResults(delays);
      },
      15);
  std::printf("server list of 10000 nodes (%zu bytes)\n", text.size());
  std::printf("  bare jsoncpp parse          %8.2f ms\n", bare);
  std::printf("  parse + rank + group        %8.2f ms\n", ours);
  std::printf("  ratio                       %8.2f   (target <= 3)\n", ours / bare);
  // The ratio is recorded rather than the times, as it depends less on the machine's speed.
  RecordFigure("catalogue_parse", ours / bare);
  return 0;
}
