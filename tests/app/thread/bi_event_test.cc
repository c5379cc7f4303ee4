#include "app/thread/bi_event_task.h"

#include <gtest/gtest.h>

#include "app/thread/app_record.h"

namespace {

// The sandbox trace on standard error shows the event, never the account's
// password; the body sent to the backend keeps it.
TEST(AnalyticsEvent, TheTraceHidesThePassword) {
  SetRecordAccount(42, "t0123456789abcdef012", "s3cret-vpn-password");
  HttpBiDataEventTask task(false, "vpn_0_launch");
  EXPECT_NE(task.BuildBody().find("s3cret-vpn-password"), std::string::npos);
  const std::string trace = task.BuildBody(true);
  EXPECT_EQ(trace.find("s3cret-vpn-password"), std::string::npos);
  EXPECT_NE(trace.find("t0123456789abcdef012"), std::string::npos);
  SetRecordAccount(0, "", "");
}

}  // namespace
