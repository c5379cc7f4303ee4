#include "app/ui/status_display.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusDisplay, SpeedsInTheLargestUnitTheyExceed) {
  const struct {
    int bytes;
    const wchar_t* shown;
  } cases[] = {
      {0, L"0 bps"},          {128, L"1024 bps"},         // 1024 bits is not above 1024
      {129, L"1 Kbps"},       {131072, L"1024 Kbps"},     // exactly 1 Mbit
      {131073, L"1 Mbps"},    {134217728, L"1024 Mbps"},  // exactly 1 Gbit
      {134217729, L"1 Gbps"}, {268435455, L"1 Gbps"},     // the largest that fits 32 bits as bits
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSpeed(c.bytes), c.shown) << c.bytes;
}

TEST(StatusDisplay, ConnectedTimeAndImplausibleRates) {
  EXPECT_EQ(FormatConnectedTime(0), L"00:00:00");
  EXPECT_EQ(FormatConnectedTime((3600 + 2 * 60 + 3) * 1000 + 999), L"01:02:03");
  EXPECT_EQ(FormatConnectedTime(100ull * 3600 * 1000), L"100:00:00");
  EXPECT_EQ(ShownRate(int64_t{1} << 30), int64_t{1} << 30);
  EXPECT_EQ(ShownRate((int64_t{1} << 30) + 1), 0);  // a counter jump, not a speed
  EXPECT_EQ(ShownRate(-5), 0);
}

TEST(StatusDisplay, TheQualityReportComesOnceAfterTwoWholeSecondsWithThePeaks) {
  QualityReport report;
  const QualityReport::Totals interface { 5000, 700, false };
  EXPECT_FALSE(report.OnTick(3000, 1, 1, interface));  // not armed: nothing
  report.Arm();
  EXPECT_FALSE(report.OnTick(1000, 300, 20, interface));
  EXPECT_FALSE(report.OnTick(2999, 100, 90, interface));  // two whole seconds are not more than two
  const auto params = report.OnTick(3000, 999, 999, interface);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->at("download_speed"), "5000");
  EXPECT_EQ(params->at("upload_speed"), "700");
  EXPECT_EQ(params->at("download_speed_highest"), "2400");  // 300 bytes/s as bits
  EXPECT_EQ(params->at("upload_speed_highest"), "720");
  EXPECT_FALSE(report.pending());
  EXPECT_FALSE(report.OnTick(4000, 1, 1, interface));

  // OpenVPN's totals are scaled to bits over the three seconds.
  report.Arm();
  const auto engine = report.OnTick(3000, 0, 0, {3000, 301, true});
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->at("download_speed"), "8000");
  EXPECT_EQ(engine->at("upload_speed"), "800");
  EXPECT_EQ(engine->at("download_speed_highest"), "0");
}

}  // namespace
