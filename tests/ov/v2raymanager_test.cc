/*
 * Gives the V2Ray engine settings that it must refuse, and checks the states it reports to an
 * observer.
 */
#include "ov/v2ray_glue/v2raymanager.h"

#include <gtest/gtest.h>

#include "platform/base/message_loop.h"

namespace {

struct Observer : ClientCb {
  std::vector<int> states;
  void OnStateChanged(VpnManager*, int, int new_state) override { states.push_back(new_state); }
  void OnByteCount(int64_t, int64_t) override {}
};

class V2rayEngine : public testing::Test {
 protected:
  V2rayEngine() { engine_.SetObserver(&observer_); }
  // Members are built in this order and destroyed in reverse, so the loop and the observer exist
  // for the engine's whole life.
  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  Observer observer_;
  V2rayManager engine_;
};

TEST_F(V2rayEngine, VestTcpWithAnOutboundIsRefusedAndDisconnectThenDoesNothing) {
  EXPECT_TRUE(engine_.SetConfig("vest-tcp", "10.77.6.2", 1080, "", "", "none", "", 0));
  EXPECT_FALSE(engine_.SetConfig("vest-tcp", "10.77.6.2", 1080, "vmess", "", "none", "", 0));
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 3}));
  // After a failure there is nothing to take down, so no further state may be reported.
  engine_.Disconnect();
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 3}));
  EXPECT_EQ(engine_.GetProtocol(), "v2ray");
  EXPECT_EQ(engine_.GetType(), kVpnV2Ray);
}

TEST_F(V2rayEngine, AnUnknownPluginFailsAtTheConfigurationStep) {
  EXPECT_TRUE(engine_.SetConfig("vest-quic", "10.77.6.2", 1080, "", "", "none", "", 0));
  // SetConfig accepts the unknown plugin name; the refusal comes only here, before there is a
  // core.
  EXPECT_FALSE(engine_.Connect(30000));
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 3}));
  EXPECT_FALSE(engine_.HasCore());
}

}  // namespace
