/*
 * Checks how a transport and port are picked from the port lists, and how the controller answers
 * connection requests that end without a tunnel. The choice is a function that takes its random
 * numbers as arguments, so its results are fixed. The controller runs against a recording view, a
 * real CDataMgr and the process-wide MainVpnManager. The tests then read what the view recorded,
 * what the controller counted and whether the manager holds an OpenVPN engine.
 */
#include "app/connection_controller.h"

#include <gtest/gtest.h>

#include <set>

#include "app/deploy_settings.h"
#include "app/engines.h"
#include "app/thread_impl.h"
#include "ov/common/mainvpnmanager.h"
#include "platform/base/message_loop.h"

namespace {

TEST(ChooseTransport, PortsPriorityAndEmptyLists) {
  const std::vector<int32_t> three = {1194, 443, 53};
  const std::vector<int32_t> one_udp = {1194};
  const std::vector<int32_t> one_tcp = {443};
  const std::vector<int32_t> none;
  struct Case {
    const char* what;
    std::vector<int32_t> udp, tcp;
    int priority;
    // r selects the port inside a list and coin selects the protocol when priority is 3. With
    // three ports the index is r mod 2: 7 gives index 1, port 443, and 8 gives index 0, port 1194.
    // A list of one port needs its own path, because n - 1 would be a modulus of zero.
    uint32_t r, coin;
    bool tcp_expected;
    // Port 0 means there is nothing to connect to. The last two rows still report TCP, so a caller
    // has to look at the port before it uses the protocol.
    uint16_t port;
  } cases[] = {
      {"priority 1: UDP, r mod (n - 1)", three, one_tcp, 1, 7, 0, false, 443},
      {"even r takes the first port", three, one_tcp, 1, 8, 0, false, 1194},
      {"one port each: index 0 whatever r", one_udp, one_tcp, 1, 12345, 0, false, 1194},
      {"priority 2: TCP", one_udp, one_tcp, 2, 3, 0, true, 443},
      {"unknown priority: TCP", one_udp, one_tcp, 9, 3, 0, true, 443},
      {"priority 3, odd coin: TCP", one_udp, one_tcp, 3, 0, 5, true, 443},
      {"priority 3, even coin: UDP", one_udp, one_tcp, 3, 0, 4, false, 1194},
      {"no UDP port: TCP", none, three, 1, 7, 0, true, 443},
      {"TCP with no TCP port: nothing", one_udp, none, 2, 0, 0, true, 0},
      {"no ports at all: nothing", none, none, 1, 0, 0, true, 0},
  };
  for (const auto& c : cases) {
    const TransportChoice choice = ChooseTransport(c.udp, c.tcp, c.priority, c.r, c.coin);
    EXPECT_EQ(choice.tcp, c.tcp_expected) << c.what;
    EXPECT_EQ(choice.port, c.port) << c.what;
  }
  // The last of several ports is never drawn.
  std::set<uint16_t> seen;
  // A hundred consecutive values hit both remainders of r mod 2, so port 53 would show up in the
  // set if its index could be reached.
  for (uint32_t r = 0; r < 100; ++r) seen.insert(ChooseTransport(three, one_tcp, 1, r, 0).port);
  EXPECT_EQ(seen, (std::set<uint16_t>{1194, 443}));
}

// Keeps the calls that the tests assert on and ignores the others. ShowPage stores the page
// because the controller can read it back through CurrentPage.
struct View : ConnectionView {
  Page page = Page::kIdle;
  std::vector<std::string> notices, web_pages;
  std::vector<std::pair<std::string, int>> modals;
  void ShowPage(Page p) override { page = p; }
  Page CurrentPage() const override { return page; }
  void ShowNotice(const std::string& layout) override { notices.push_back(layout); }
  void ShowModal(const std::string& layout, int kind) override { modals.emplace_back(layout, kind); }
  void SetProgress(int) override {}
  void SetConnectedTime(const std::wstring&) override {}
  void EnableServerList(bool) override {}
  void EnableRefreshButton(bool) override {}
  void OpenWebPage(const std::string& url) override { web_pages.push_back(url); }
  void RefreshStatus() override {}
  void ShowTrafficBlocked(bool) override {}
};

// Declaration order matters here: ui_ takes the address of loop_, and controller_ takes pointers
// to view_ and data_, so those are built first and destroyed last.
class Controller : public testing::Test {
 protected:
  Controller() : ui_(kUiThread, &loop_), controller_(&view_, &data_, MainVpnManager::GetInstance()) {}
  // This body runs before the members are destroyed, so the manager shuts down while the loop,
  // view and controller still exist. The manager is shared by the whole process, and its state
  // would otherwise carry over into the next test.
  ~Controller() override { MainVpnManager::GetInstance()->Shutdown(); }

  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  ThreadImpl ui_;
  View view_;
  CDataMgr data_;
  ConnectionController controller_;
};

TEST_F(Controller, NoNetworkShowsTheNoticeInTheInterfaceLanguage) {
  // No server list has been parsed here. The same call is made before and after the language
  // change, so the two recorded layouts differ by language alone.
  controller_.StartUserConnection(false);
  controller_.set_language("ru");
  controller_.StartUserConnection(false);
  EXPECT_EQ(view_.notices, (std::vector<std::string>{"no_network.xml", "no_network_width.xml"}));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
}

TEST_F(Controller, BannedEverywhereShowsTheServiceUnusableDialog) {
  // The list does contain a server, so the dialog comes from the three ban flags and not from an
  // empty catalogue.
  data_.ParseServerList(R"({"D":{"free_banned":1,"iap_banned":1,"vip_banned":1,
      "servers":[{"service_type":3,"host_ip":"10.77.1.2","country":"DE"}]}})");
  controller_.StartUserConnection(true);
  ASSERT_EQ(view_.modals.size(), 1u);
  EXPECT_EQ(view_.modals[0].first, "can_not_used.xml");
  EXPECT_EQ(MainVpnManager::GetInstance()->openvpn(), nullptr);
}

TEST_F(Controller, VipOnlyServerForAFreeUserOpensThePricingPageOnly) {
  ServerEntry vip_only;
  vip_only.service_type = 3;
  vip_only.host = "10.77.3.2";
  vip_only.vip = 1;
  // The entry is passed directly, so the catalogue stays empty and the refusal rests on vip = 1
  // alone.
  controller_.ConnectToServer(vip_only);
  EXPECT_EQ(view_.web_pages, (std::vector<std::string>{GetDeploySettings().pricing_page}));
  EXPECT_EQ(view_.page, ConnectionView::Page::kIdle);
  EXPECT_EQ(MainVpnManager::GetInstance()->openvpn(), nullptr);  // no engine was made
}

TEST_F(Controller, ByteCountsKeepTotalsAndLow32BitDifferences) {
  // Both totals exceed 2^32 = 4294967296, so they need 64 bits. Their low halves are 705032704 and
  // 705033704, whose difference is still 1000.
  controller_.OnByteCount(5000000000LL, 100);
  controller_.OnByteCount(5000001000LL, 150);
  EXPECT_EQ(controller_.last_bytes_in(), 5000001000LL);
  EXPECT_EQ(controller_.delta_bytes_in(), 1000u);
  EXPECT_EQ(controller_.delta_bytes_out(), 50u);
}

}  // namespace
