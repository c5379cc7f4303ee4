// Putting the leak protection's table in place and taking it away (one
// transaction each, through libnftables as the client does) next to the
// same rules through one bare "nft -f" each, in a network namespace of the
// benchmark's own; prints both and the ratios.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench/bench_figures.h"
#include "platform/sys/packet_filter.h"
#include "platform/sys/packet_filter_rules.h"
#include "platform/sys/process.h"

namespace {

constexpr int kRounds = 200;
constexpr char kNft[] = "/usr/sbin/nft";

// Mean milliseconds of |step| over the rounds; false once a step failed.
double MeanMs(const std::function<bool()>& step, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds && *ok; ++i) *ok = step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

bool Nft(const std::string& file) {
  std::string output;
  return sys::RunProgram({kNft, "-f", file}, std::string(), &output) == 0;
}

}  // namespace

int main() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("a network namespace of its own (run as root)");
    return 1;
  }
  // A connected OpenVPN tunnel's table: its ports, device, name server and
  // local networks.
  sys::FilterTable table;
  table.servers = {{"203.0.113.7", sys::VpnEndpoint::kUdp, 1194}, {"203.0.113.7", sys::VpnEndpoint::kTcp, 443}};
  table.tunnel_device = "tun0";
  table.dns_servers = {"10.8.0.1"};
  table.lan = {"192.168.1.0/24", "fd00:1::/64", "fe80::/64"};
  const std::string apply = sys::FilterScript(table);
  const std::string lift = sys::RemoveFilterScript();
  const std::string apply_file = "/tmp/corvex-filter-bench-apply.nft";
  const std::string lift_file = "/tmp/corvex-filter-bench-lift.nft";
  std::ofstream(apply_file) << apply;
  std::ofstream(lift_file) << lift;

  bool ok = true;
  std::string error;
  double ours_apply = 0, ours_lift = 0, nft_apply = 0, nft_lift = 0;
  // Interleaved, so that both see the same machine.
  for (int pass = 0; pass < 2 && ok; ++pass) {
    ours_apply +=
        MeanMs([&] { return sys::packet_filter::Run(apply, &error) && sys::packet_filter::Run(lift, &error); }, &ok);
    nft_apply += MeanMs([&] { return Nft(apply_file) && Nft(lift_file); }, &ok);
  }
  // The lift alone: each round puts the table in place first, untimed.
  auto timed_lift = [&](const std::function<bool()>& make, const std::function<bool()>& take) {
    double ms = 0;
    for (int i = 0; i < kRounds && ok; ++i) {
      ok = make();
      const auto start = std::chrono::steady_clock::now();
      ok = ok && take();
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return ms / kRounds;
  };
  ours_lift = timed_lift([&] { return sys::packet_filter::Run(apply, &error); },
                         [&] { return sys::packet_filter::Run(lift, &error); });
  nft_lift = timed_lift([&] { return Nft(apply_file); }, [&] { return Nft(lift_file); });
  std::remove(apply_file.c_str());
  std::remove(lift_file.c_str());
  if (!ok) {
    std::fprintf(stderr, "the packet filter refused the table: %s\n", error.c_str());
    return 1;
  }
  // A round of apply and lift, less its lift: the apply.
  ours_apply = ours_apply / 2 - ours_lift;
  nft_apply = nft_apply / 2 - nft_lift;
  std::printf("the leak protection's table, %d rounds\n", kRounds);
  std::printf("  apply: ours %7.3f ms, nft -f %7.3f ms, ratio %6.3f   (target <= 1)\n", ours_apply, nft_apply,
              ours_apply / nft_apply);
  std::printf("  lift:  ours %7.3f ms, nft -f %7.3f ms, ratio %6.3f   (target <= 1)\n", ours_lift, nft_lift,
              ours_lift / nft_lift);
  RecordFigure("filter_apply", ours_apply / nft_apply);
  RecordFigure("filter_lift", ours_lift / nft_lift);
  return 0;
}
