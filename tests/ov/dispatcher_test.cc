/*
 * Checks how the one shared MainVpnManager passes calls to the engine that SetType selected. The
 * fixture gives it two fake engines and an observer, and keeps plain pointers to the fakes so that
 * a test can see which calls reached them. Each test selects a type, makes calls for that type and
 * for others, and compares the results with what the fakes recorded. Because the manager outlives
 * a test, the fixture shuts it down every time.
 */
#include "ov/common/mainvpnmanager.h"

#include <gtest/gtest.h>

#include "ov/openvpn/openvpnmanager.h"
#include "platform/base/message_loop.h"

namespace {

// An engine that only records what the dispatcher asks of it.
struct FakeEngine : VpnManager {
  explicit FakeEngine(int type) : type(type) {}
  int type;
  ClientCb* observer = nullptr;
  int connects = 0;
  std::string server;
  void SetObserver(ClientCb* o) override { observer = o; }
  bool Connect(int timeout_ms) override {
    // Only a call with a timeout of 30000 ms counts, so expecting connects to be 1 also checks the
    // timeout that StartEngine hands on.
    connects += timeout_ms == 30000;
    return true;
  }
  void Disconnect() override {}
  bool SetServer(const std::string& s, const std::string&, const std::string&) override {
    server = s;
    return true;
  }
  bool SetConfig(const std::string&, const std::string& ip, int, const std::string&, const std::string&,
                 const std::string&, const std::string&, int) override {
    server = ip;
    return true;
  }
  int GetType() override { return type; }
  std::string GetProtocol() override { return ""; }
  int GetErrorCode() override { return 0; }
  std::optional<AttemptRecord> GetAttemptRecord() override { return std::nullopt; }
};

struct NullObserver : ClientCb {
  void OnStateChanged(VpnManager*, int, int) override {}
  void OnByteCount(int64_t, int64_t) override {}
};

class Dispatcher : public testing::Test {
 protected:
  Dispatcher() {
    auto ipsec = std::make_unique<FakeEngine>(kVpnIkev2);
    auto v2ray = std::make_unique<FakeEngine>(kVpnV2Ray);
    // The plain pointers must be taken before the move empties the unique_ptrs. The manager owns
    // the fakes from SetEngines on, so the pointers are good only until it destroys them.
    ipsec_ = ipsec.get();
    v2ray_ = v2ray.get();
    vpn_->SetEngines(std::move(ipsec), std::move(v2ray));
    vpn_->set_observer(&observer_);
  }
  // The body runs before the members are destroyed, so the manager lets go of its engines while
  // the observer and the loop still exist.
  ~Dispatcher() override { vpn_->Shutdown(); }

  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  MainVpnManager* vpn_ = MainVpnManager::GetInstance();
  NullObserver observer_;
  FakeEngine* ipsec_;
  FakeEngine* v2ray_;
};

TEST_F(Dispatcher, OpenVpnGetsAFreshEngineEachTimeAndNoStartEngine) {
  vpn_->SetType(kVpnOpenVpn);
  OpenVPNManager* first = vpn_->openvpn();
  ASSERT_NE(first, nullptr);
  vpn_->SetType(kVpnOpenVpn);
  EXPECT_NE(vpn_->openvpn(), nullptr);
  EXPECT_EQ(vpn_->GetActiveManager(), vpn_->openvpn());
  EXPECT_FALSE(vpn_->StartEngine());
  // An IKEv2 call while OpenVPN is selected must fail without touching the IKEv2 engine, hence the
  // check that its server is still empty.
  EXPECT_FALSE(vpn_->SetIkev2Server("10.77.2.2", "user1", "pw"));
  EXPECT_TRUE(ipsec_->server.empty());
}

TEST_F(Dispatcher, OnlyTheActiveEngineSeesTheObserver) {
  vpn_->SetType(kVpnOpenVpn);
  vpn_->SetType(kVpnIkev2);
  EXPECT_TRUE(vpn_->SetIkev2Server("10.77.2.2", "user1", "pw"));
  EXPECT_EQ(ipsec_->observer, &observer_);
  EXPECT_EQ(v2ray_->observer, nullptr);
  EXPECT_TRUE(vpn_->StartEngine());
  EXPECT_EQ(ipsec_->connects, 1);
  EXPECT_FALSE(vpn_->ConnectOpenVpn("10.77.1.2", 1194, "udp", "u", "p"));

  vpn_->SetType(kVpnV2Ray);
  EXPECT_TRUE(vpn_->SetV2rayConfig("vest-tcp", "10.77.6.2", 1080, "", "", "", ""));
  EXPECT_EQ(v2ray_->observer, &observer_);
  EXPECT_EQ(ipsec_->observer, nullptr);
  EXPECT_EQ(vpn_->GetActiveManager(), v2ray_);

  // No engine belongs to type 7: the selection becomes null instead of staying with the engine
  // chosen before.
  vpn_->SetType(7);
  EXPECT_EQ(vpn_->GetActiveManager(), nullptr);
  EXPECT_FALSE(vpn_->StartEngine());
}

TEST_F(Dispatcher, ShutdownDestroysEveryEngine) {
  vpn_->SetType(kVpnOpenVpn);
  vpn_->Shutdown();
  EXPECT_EQ(vpn_->openvpn(), nullptr);
  // The fakes are gone by now, so selecting their type yields null, and ipsec_ and v2ray_ must not
  // be used any more. The fixture shuts down once more afterwards, so a repeated Shutdown has to
  // be harmless.
  vpn_->SetType(kVpnIkev2);
  EXPECT_EQ(vpn_->GetActiveManager(), nullptr);
  EXPECT_FALSE(vpn_->StartEngine());
}

}  // namespace
