#include "ov/common/vpn_manager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Observer : ClientCb {
  std::vector<std::pair<int, int>> changes;
  void OnStateChanged(VpnManager*, int old_state, int new_state) override {
    changes.emplace_back(old_state, new_state);
  }
  void OnByteCount(int64_t, int64_t) override {}
};

TEST(EngineState, ReportsRealChangesOnly) {
  Observer observer;
  EngineState state(nullptr);
  state.Change(kVpnConnecting);  // no observer yet: stored, not reported
  state.SetObserver(&observer);
  state.Change(kVpnConnecting);
  state.Change(kVpnConnected);
  state.Change(kVpnDisconnecting, /*report=*/false);
  state.Change(kVpnDisconnected);
  EXPECT_EQ(observer.changes, (std::vector<std::pair<int, int>>{{1, 2}, {4, 5}}));
  EXPECT_EQ(state.state(), kVpnDisconnected);
}

}  // namespace
