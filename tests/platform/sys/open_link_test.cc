/*
 * Feeds sys::OpenLinkFrom the text of the kernel's IPv4 and IPv6 route tables and checks which
 * device and gateway it picks. The rows are constants in the kernel's layout, joined behind the
 * heading to make one table per case, so the machine's real routes play no part. Which devices are
 * up comes from a callback that looks in the case's own set.
 */
#include "platform/sys/open_link.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr char kHeading[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// A default route through eth0 (gateway 10.77.5.2) and its subnet.
constexpr char kEth0Default[] = "eth0\t00000000\t02054D0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
constexpr char kEth0Subnet[] = "eth0\t00054D0A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
constexpr char kWlanDefault[] = "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
// OpenVPN's "def1" halves are not a default route.
constexpr char kTunHalf[] = "tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n";
constexpr char kUnreachable[] = "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n";
// IPv6: a default through eth1 via fe80::1, and the kernel's own
// unreachable default on lo.
constexpr char kV6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth1\n";
// The unreachable case lists lo as up, so this row has to be refused for its contents, not for its
// device.
constexpr char kV6LoReject[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

TEST(OpenLink, TheDefaultRouteOfTheLowestMetricThroughADeviceThatIsUp) {
  struct Case {
    const char* what;
    std::string route4, route6;
    std::set<std::string> up;
    // A case that ends in {} expects a default-constructed OpenLink. In the tie case eth0's metric
    // 1024 equals the hex 00000400 of kV6Default.
    sys::OpenLink link;
  } cases[] = {
      {"one default route",
       std::string(kHeading) + kEth0Subnet + kEth0Default,
       "",
       {"eth0"},
       {true, "eth0", "10.77.5.2"}},
      {"the lower metric of two",
       std::string(kHeading) + kWlanDefault + kEth0Default,
       "",
       {"eth0", "wlan0"},
       {true, "eth0", "10.77.5.2"}},
      {"the cable out: the other one",
       std::string(kHeading) + kWlanDefault + kEth0Default,
       "",
       {"wlan0"},
       {true, "wlan0", "192.168.1.1"}},
      {"no default route", std::string(kHeading) + kEth0Subnet + kTunHalf, "", {"eth0", "tun0"}, {}},
      {"an unreachable default is no way out", std::string(kHeading) + kUnreachable, kV6LoReject, {"lo"}, {}},
      {"IPv6 alone", std::string(kHeading), std::string(kV6LoReject) + kV6Default, {"eth1"}, {true, "eth1", "fe80::1"}},
      {"IPv4 first at the same metric",
       std::string(kHeading) + "eth0\t00000000\t02054D0A\t0003\t0\t0\t1024\t00000000\t0\t0\t0\n",
       kV6Default,
       {"eth0", "eth1"},
       {true, "eth0", "10.77.5.2"}},
      {"a device that is down", std::string(kHeading) + kEth0Default, kV6Default, {}, {}},
      {"garbage", "\x01\x02 nonsense\n\n", "zz 00 11\n", {"eth0"}, {}},
      {"a line cut short", std::string(kHeading) + "eth0\t00000000\t02054D0A\n", "", {"eth0"}, {}},
  };
  for (const auto& c : cases) {
    const sys::OpenLink link =
        sys::OpenLinkFrom(c.route4, c.route6, [&](const std::string& device) { return c.up.count(device) > 0; });
    EXPECT_EQ(link.online, c.link.online) << c.what;
    EXPECT_EQ(link.device, c.link.device) << c.what;
    EXPECT_EQ(link.gateway, c.link.gateway) << c.what;
  }
}

}  // namespace
