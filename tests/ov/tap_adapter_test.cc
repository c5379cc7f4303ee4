/*
 * Checks how a list of network interfaces becomes one status for the tap adapter, and how such a
 * list is read from sysfs. The status test builds its rows in memory and passes a callback that
 * answers for our own engine. The sysfs test writes a small directory tree into a temporary folder
 * and hands over its path.
 */
#include "ov/openvpn/tap_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/test_support/temp_dir.h"

namespace {

// Every row gets the same name, since the match goes by description.
sys::NetAdapter Adapter(const std::string& description, sys::OperStatus status, bool carrier = true) {
  sys::NetAdapter a;
  a.name = "x";
  a.description = description;
  a.status = status;
  a.carrier = carrier;
  return a;
}

TEST(TapAdapterStatus, FromTheAdapterList) {
  using S = sys::OperStatus;
  const auto tap = std::string(kTapDescription);
  struct Case {
    const char* what;
    std::vector<sys::NetAdapter> adapters;
    // Whether the list could be read; if not, the result is kTapMissing even with a matching row.
    bool listed;
    // What the callback answers: true when an engine of ours was found and ended.
    bool ours_running;
    int expected;
  } cases[] = {
      {"no list", {Adapter(tap, S::kDown)}, false, false, kTapMissing},
      {"no such adapter", {Adapter("eth0", S::kUp)}, true, false, kTapMissing},
      {"down: free", {Adapter(tap, S::kDown)}, true, false, kTapFree},
      {"a numbered copy counts", {Adapter(tap + " #2", S::kDown)}, true, false, kTapFree},
      {"up, our leftover engine ended: free", {Adapter(tap, S::kUp)}, true, true, kTapFree},
      {"up, held by another program", {Adapter(tap, S::kUp)}, true, false, kTapBusy},
      {"up but let go a moment ago: free", {Adapter(tap, S::kUp, false)}, true, false, kTapFree},
      {"dormant", {Adapter(tap, S::kDormant)}, true, false, kTapOther},
      {"the first match decides", {Adapter(tap, S::kDormant), Adapter(tap, S::kDown)}, true, false, kTapOther},
  };
  for (const auto& c : cases) {
    int kills = 0;
    const int status = TapAdapterStatus(c.adapters, c.listed, [&] {
      ++kills;
      return c.ours_running;
    });
    EXPECT_EQ(status, c.expected) << c.what;
    const sys::NetAdapter& first = c.adapters.front();
    // The callback ends an engine, so it may run only when the deciding adapter is up with
    // carrier, and then once. The row without carrier expects 0 calls, the busy one 1.
    EXPECT_EQ(kills, first.status == S::kUp && first.carrier && c.listed && c.expected != kTapMissing) << c.what;
  }
}

// A sysfs net class of made-up interfaces.
class FakeSysfs {
 public:
  void Add(const std::string& name, const std::string& alias, unsigned flags, const std::string& operstate) {
    const auto dir = std::filesystem::path(dir_.path()) / name;
    std::filesystem::create_directories(dir / "statistics");
    std::ofstream(dir / "ifalias") << alias << "\n";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x\n", flags);
    std::ofstream(dir / "flags") << hex;
    std::ofstream(dir / "operstate") << operstate << "\n";
    // Larger than 32 bits can hold: 5000000123 - 4294967296 leaves 705032827 as the value expected
    // in bytes_in.
    std::ofstream(dir / "statistics/rx_bytes") << "5000000123\n";
    std::ofstream(dir / "statistics/tx_bytes") << "77\n";
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testing_support::ScopedTempDir dir_;
};

TEST(NetDevices, TheAliasMustBeEqualAndEnabled) {
  FakeSysfs sysfs;
  EXPECT_EQ(sys::NetDeviceState(kTapDescription, sysfs.path()), 255);
  // Here the alias must match exactly, so the numbered copy that TapAdapterStatus accepts still
  // gives 255, the answer for no device.
  sysfs.Add("tap1", std::string(kTapDescription) + " #2", 0x1003, "down");
  EXPECT_EQ(sys::NetDeviceState(kTapDescription, sysfs.path()), 255);
  sysfs.Add("tap0", kTapDescription, 0x1002, "down");  // administratively down
  EXPECT_EQ(sys::NetDeviceState(kTapDescription, sysfs.path()), 0);
  sysfs.Add("tap2", kTapDescription, 0x1003, "unknown");  // the last match decides
  // The answer follows the lowest flag bit, which is set in 0x1003 and clear in 0x1002, and not
  // the operstate, which is "unknown" here.
  EXPECT_EQ(sys::NetDeviceState(kTapDescription, sysfs.path()), 1);

  std::vector<sys::NetAdapter> adapters;
  ASSERT_TRUE(sys::ListNetAdapters(&adapters, sysfs.path()));
  ASSERT_EQ(adapters.size(), 3u);
  // tap0 comes first although tap1 was created before it.
  EXPECT_EQ(adapters[0].name, "tap0");
  EXPECT_EQ(adapters[0].status, sys::OperStatus::kDown);
  EXPECT_EQ(adapters[0].bytes_in, static_cast<uint32_t>(5000000123ULL));  // low 32 bits
  // A directory that cannot be read is a failure, not an empty list.
  EXPECT_FALSE(sys::ListNetAdapters(&adapters, sysfs.path() + "/missing"));
}

}  // namespace
