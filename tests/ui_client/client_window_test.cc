// The shipped client with its window, against the lab backend and the lab's
// VPN nodes, clicked with xdotool on the test desktop: the list, connect and
// disconnect, a change of server, the tray, a second start, the tunnel
// device's question.
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/net_adapters.h"
#include "tests/test_support/lab_network.h"
#include "tests/ui_client/client_window.h"
#include "util/json_text.h"

namespace {

using namespace client_window;

// A status line of the connected page with both speeds above zero.
bool SawTraffic(const std::string& log) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("MainFrame: status ");
    if (at != std::string::npos && line.find("down 0 bps") == std::string::npos &&
        line.find("up 0 bps") == std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(ClientWindowTest, ListConnectTrafficAndDisconnect) {
  lab_.SetServerList(LabServerList({1, 6}, "[1]", {"DE", "NL"}));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 3);
  const std::string log = client.log();
  // Optimal Location first and selected, then one row per location, each
  // with its flag.
  EXPECT_NE(RowLine(log, 0).find("\"Optimal Location\"  flag default selected"), std::string::npos) << log;
  const int germany = RowIndex(log, "DEFree");
  ASSERT_GT(germany, 0) << log;
  EXPECT_NE(RowLine(log, germany).find("\"Germany\" DEFree flag guoqi/DE.png"), std::string::npos) << log;
  const int netherlands = RowIndex(log, "NLFree");
  ASSERT_GT(netherlands, 0) << log;
  EXPECT_NE(RowLine(log, netherlands).find("\"Netherlands\" NLFree flag guoqi/NL.png"), std::string::npos) << log;
  // Each location with its measured delay; Optimal Location has none of its own.
  EXPECT_TRUE(std::regex_search(RowLine(log, germany), std::regex(" delay [0-9]+ ms$"))) << RowLine(log, germany);
  EXPECT_EQ(RowLine(log, 0).find(" delay "), std::string::npos);

  // Germany, over OpenVPN.
  ClickAt(window, main_.Row(germany), main_.width());
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  // The connected page names the engine and the server.
  EXPECT_TRUE(client.WaitForLog("MainFrame: connected by OpenVPN UDP to 10.77.1.2", 1, 5000)) << client.log();
  // Traffic through the tunnel while the time runs.
  const std::string gateway = testing_support::TunnelGateway();
  ASSERT_FALSE(gateway.empty());
  testing_support::BackgroundProgram ping({"/bin/ping", "-c", "20", "-i", "0.2", "-s", "1200", gateway});
  EXPECT_TRUE(WaitFor([&] { return SawTraffic(client.log()); }, 10000)) << client.log();
  // The window is the desktop user's; its engine is the helper's.
  struct stat log_file {};
  ASSERT_EQ(stat(install_.path("vpn_corvex.log").c_str(), &log_file), 0);
  EXPECT_EQ(log_file.st_uid, DesktopSession::kUid);
  EXPECT_NE(client.log().find("helper: connected at"), std::string::npos);

  Click(window, "disconnect_btn", "state_page_tab", 2);
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 0", 1, 15000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientWindowTest, ARowClickWhileConnectedChangesTheServer) {
  lab_.SetServerList(LabServerList({1, 6}, "[1]", {"DE", "NL"}));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 3);
  ClickAt(window, main_.Row(RowIndex(client.log(), "DEFree")), main_.width());
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  // The first click stopped nothing: no change of server is reported.
  EXPECT_EQ(AnalyticsEvents(lab_, "vpn_5_active_disconnect", "server_change"), 0u);
  // The Netherlands, over V2Ray: the tunnel goes down, the new one comes up,
  // and the change is reported once.
  ClickAt(window, main_.Row(RowIndex(client.log(), "NLFree")), main_.width());
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 2", 2, kConnectMs)) << client.log();
  EXPECT_GE(Count(client.log(), "MainFrame: page 1"), 2u);
  EXPECT_TRUE(WaitFor([&] { return AnalyticsEvents(lab_, "vpn_5_active_disconnect", "server_change") == 1; }, 20000));
  // The connection reports were answered.
  EXPECT_TRUE(client.WaitForLog("ReportConect succ", 2, 20000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

// Later starts of the desktop user command the window client as they do a
// terminal one: connect, status, a setting the window shows at once,
// disconnect.
TEST_F(ClientWindowTest, LaterStartsConnectAskChangeAndDisconnectTheWindowClient) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  StartAndLoad(client, 2);
  const auto corvexvpn = [&](std::vector<std::string> args) {
    args.insert(args.begin(), install_.path("corvexvpn"));
    testing_support::RunResult r = RunProgram(session_.Command(args));
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
  };
  EXPECT_EQ(corvexvpn({"--connect", "DE"}).status, 0);
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  Json::Value json;
  ASSERT_TRUE(ParseJsonText(corvexvpn({"--status", "--json"}).out, &json));
  EXPECT_EQ(json["state"], "connected");
  EXPECT_EQ(json["engine"], "OpenVPN UDP");
  EXPECT_EQ(json["location"], "DEFree");
  EXPECT_EQ(corvexvpn({"--set", "language", "ru"}).status, 0);
  EXPECT_TRUE(client.WaitForLog("MainFrame: language ru", 1, 5000)) << client.log();
  EXPECT_EQ(corvexvpn({"--disconnect"}).status, 0);
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 0", 1, 15000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

// The location of the last connection is remembered; with "connect when
// the client starts" on, the next start selects it and connects to it
// without a click.
TEST_F(ClientWindowTest, TheLastLocationIsRememberedAndTheNextStartConnectsToIt) {
  lab_.SetServerList(LabServerList({1, 6}, "[1]", {"DE", "NL"}));
  {
    ClientWindow client(session_);
    const unsigned long window = StartAndLoad(client, 3);
    ClickAt(window, main_.Row(RowIndex(client.log(), "DEFree")), main_.width());
    ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
    EXPECT_EQ(RunProgram(session_.Command({install_.path("corvexvpn"), "--set", "auto_connect", "on"})).status, 0);
    Click(window, "disconnect_btn", "state_page_tab", 2);
    EXPECT_TRUE(client.WaitForLog("MainFrame: page 0", 1, 15000)) << client.log();
    EXPECT_EQ(client.Interrupt(), 0);
  }
  // The next start's log is a new one: nothing of this one may answer for it.
  unlink(install_.path("vpn_corvex.log").c_str());
  ClientWindow next(session_);
  StartAndLoad(next, 3);
  EXPECT_NE(RowLine(next.log(), RowIndex(next.log(), "DEFree")).find(" selected"), std::string::npos) << next.log();
  ASSERT_TRUE(WaitForStatePage(next, 2, kConnectMs)) << next.log();
  EXPECT_NE(next.log().find("MainFrame: connecting at start to DEFree"), std::string::npos);
  EXPECT_EQ(next.Interrupt(), 0);
}

// The display goes while connected (the session ends, the X server
// crashes): the client ends as it does when asked to quit, the tunnel down
// and nothing of it left on the machine.
TEST_F(ClientWindowTest, TheDisplayGoneWhileConnectedEndsTheClientInOrder) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  int number = 70;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
  const std::string display = ":" + std::to_string(number);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  auto server = std::make_unique<testing_support::BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 10000));
  session_.SetVariable("DISPLAY", display);
  ClientWindow client(session_);
  ASSERT_TRUE(client.WaitForLog("MainFrame: list loaded", 1, kListMs)) << client.log();
  EXPECT_EQ(RunProgram(session_.Command({install_.path("corvexvpn"), "--connect", "DE"})).status, 0);
  ASSERT_TRUE(client.WaitForLog("MainFrame: page 2", 1, kConnectMs)) << client.log();
  server->Stop(SIGKILL);
  server.reset();
  unlink(socket.c_str());
  unlink(("/tmp/.X" + std::to_string(number) + "-lock").c_str());
  EXPECT_EQ(client.WaitForExit(30000), 0) << client.log();
  const std::string log = client.log();
  EXPECT_NE(log.find("the display is gone"), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown: settings saved"), std::string::npos) << log;
  EXPECT_TRUE(WaitFor([] { return testing_support::TunnelGateway().empty(); }, 5000));
  EXPECT_EQ(testing_support::NetworkLeftovers(), "");
  EXPECT_EQ(testing_support::ResolverFile(), testing_support::kOpenLinkResolver);
}

TEST_F(ClientWindowTest, EscapeChangesNothingAndTheCloseButtonMinimisesWithoutATrayAndASecondStartRestores) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "key", "--window", std::to_string(window), "Escape"}).status, 0);
  usleep(300 * 1000);
  EXPECT_EQ(FindWindow(kMainClass), window);

  // Shown once so far.
  EXPECT_TRUE(WaitFor([&] { return AnalyticsEvents(lab_, "app_home_show") == 1; }, 20000));

  // No notification area on this desktop: closing minimises rather than
  // hiding the window where nothing would bring it back.
  Click(window, "closebtn");
  ASSERT_TRUE(client.WaitForLog("MainFrame: closed minimised (no notification area)", 1, 5000)) << client.log();
  ASSERT_TRUE(WaitFor([] { return FindWindow(kMainClass) == 0; }, 5000));
  // A second start hands over to the first and ends; the window shows again.
  ClientWindow second(session_);
  EXPECT_EQ(second.WaitForExit(15000), 0);
  EXPECT_TRUE(WaitFor([&] { return FindWindow(kMainClass) == window; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return AnalyticsEvents(lab_, "app_home_show") == 2; }, 20000));
  // Minimised by the desktop and restored: shown again.
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(window)}).status, 0);
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(window)}).status, 0);
  EXPECT_TRUE(WaitFor([&] { return AnalyticsEvents(lab_, "app_home_show") == 3; }, 20000))
      << AnalyticsEvents(lab_, "app_home_show");
  EXPECT_EQ(client.Interrupt(), 0);
}

// A tunnel lost while the window is hidden: a notice says it is being
// brought back; the window, shown again, has the reconnecting page (the
// tray's tooltip says it too), whose Cancel ends it all.
TEST_F(ClientWindowTest, ALostTunnelShowsTheReconnectingPageAndItsCancelEndsIt) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  Click(window, "connect_btn", "state_page_tab", 0);
  ASSERT_TRUE(WaitForStatePage(client, 2, kConnectMs)) << client.log();
  // No notification area on this desktop: closing minimises rather than
  // hiding the window where nothing would bring it back.
  Click(window, "closebtn");
  ASSERT_TRUE(client.WaitForLog("MainFrame: closed minimised (no notification area)", 1, 5000)) << client.log();
  ASSERT_TRUE(WaitFor([] { return FindWindow(kMainClass) == 0; }, 5000));

  // The server gone and the engine with it.
  const testing_support::StoppedProcess server(std::string(CORVEX_LAB_STATE) + "/nodes/n1-udp.pid");
  const auto engines = sys::FindEngineProcesses({install_.path("Driver32/vpncore"), "/usr/sbin/openvpn"});
  ASSERT_FALSE(engines.empty());
  kill(engines.front(), SIGKILL);
  ASSERT_TRUE(WaitForStatePage(client, 3, 15000)) << client.log();
  EXPECT_TRUE(client.WaitForLog("Notice: connection_lost.xml", 1, 5000)) << client.log();
  EXPECT_TRUE(client.WaitForLog("MainFrame: tray \"Reconnecting…\"", 1, 5000)) << client.log();

  ClientWindow second(session_);
  EXPECT_EQ(second.WaitForExit(15000), 0);
  ASSERT_TRUE(WaitFor([&] { return FindWindow(kMainClass) == window; }, 5000));
  const size_t idle_pages = Count(client.log(), "MainFrame: page 0");
  Click(window, "disconnect_btn", "state_page_tab", 3);
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 0", idle_pages + 1, 15000)) << client.log();
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientWindowTest, TheTrayOpensTheWindowAndItsExitEndsTheClient) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  const auto tray = StartTray();
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  const unsigned long icon = WaitForTrayIcon();
  ASSERT_NE(icon, 0u);
  // A system tray shows no tooltip of its own: the pointer resting on the
  // icon gets the state's text from the client.
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(icon), "4", "4"}).status, 0);
  EXPECT_TRUE(client.WaitForLog("MainFrame: tray tooltip \"CorvexVPN: not connected\"", 1, 5000)) << client.log();
  EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "0", "0"}).status, 0);
  // The icon is in the tray: closing hides the window there.
  Click(window, "closebtn");
  ASSERT_TRUE(client.WaitForLog("MainFrame: closed to the notification area", 1, 5000)) << client.log();
  ASSERT_TRUE(WaitFor([] { return FindWindow(kMainClass) == 0; }, 5000));

  SkinLayout menu("tray_menu.xml");
  auto open_menu = [&] {
    EXPECT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(icon), "4", "4", "sleep", "0.2",
                          "click", "3"})
                  .status,
              0);
    unsigned long found = 0;
    EXPECT_TRUE(WaitFor([&] { return (found = FindWindow("MenuWnd")) != 0; }, 5000));
    return found;
  };
  ClickAt(open_menu(), menu.Center("open"), menu.width());
  EXPECT_TRUE(WaitFor([&] { return FindWindow(kMainClass) == window; }, 5000));

  ClickAt(open_menu(), menu.Center("exit"), menu.width());
  EXPECT_EQ(client.WaitForExit(30000), 0);
  EXPECT_TRUE(client.WaitForLog("Shutdown: libraries released", 1, 1000)) << client.log();
}

// The colour of the middle pixel of window |window| ("" when unreadable).
std::string MiddlePixel(unsigned long window) {
  const auto shot = RunProgram({"/bin/sh", "-c",
                                "xwd -silent -id " + std::to_string(window) +
                                    " | convert xwd:- -gravity center -crop 1x1+0+0 -format '%[hex:p{0,0}]' info:-"});
  return shot.out;
}

TEST_F(ClientWindowTest, TheTrayIconBlinksWhileConnectingAndStaysOnceIdle) {
  // Node 5 answers only its probe: the attempt stays in its connecting page.
  lab_.SetServerList(LabServerList({5}, "[1]"));
  const auto tray = StartTray();
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  const unsigned long icon = WaitForTrayIcon();
  ASSERT_NE(icon, 0u);
  Click(window, "connect_btn", "state_page_tab", 0);
  ASSERT_TRUE(WaitForStatePage(client, 1, 15000)) << client.log();
  std::set<std::string> seen;
  WaitFor(
      [&] {
        seen.insert(MiddlePixel(icon));
        return seen.size() >= 2;
      },
      3000);
  EXPECT_EQ(seen.size(), 2u) << "the icon did not alternate";

  const size_t idle_pages = Count(client.log(), "MainFrame: page 0");
  Click(window, "disconnect_btn", "state_page_tab", 1);
  ASSERT_TRUE(client.WaitForLog("MainFrame: page 0", idle_pages + 1, 15000)) << client.log();
  usleep(300 * 1000);
  const std::string idle = MiddlePixel(icon);
  usleep(1200 * 1000);
  EXPECT_EQ(MiddlePixel(icon), idle);
  EXPECT_EQ(client.Interrupt(), 0);
}

TEST_F(ClientWindowTest, AMissingTunnelDeviceIsInstalledAfterTheQuestionAndTheConnectionGoesOn) {
  // No tunnel device in the namespace: the client asks first.
  std::vector<sys::NetAdapter> adapters;
  sys::ListNetAdapters(&adapters);
  for (const auto& a : adapters) {
    if (a.description == "TAP-Windows Adapter V9") RunProgram({"/sbin/ip", "link", "del", a.name});
  }
  lab_.SetServerList(LabServerList({1}, "[1]"));
  ClientWindow client(session_);
  const unsigned long window = StartAndLoad(client, 2);
  Click(window, "connect_btn", "state_page_tab", 0);
  unsigned long dialog = 0;
  ASSERT_TRUE(WaitFor([&] { return (dialog = FindWindow(kDialogClass)) != 0; }, 15000)) << client.log();
  // While the question is open the window takes no clicks: its opener
  // pressed again stacks nothing.
  Click(window, "connect_btn", "state_page_tab", 0);
  usleep(500 * 1000);
  const auto dialogs =
      RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", std::string("^") + kDialogClass + "$"});
  EXPECT_EQ(Count(dialogs.out, "\n"), 1u) << dialogs.out;
  SkinLayout question("tap_windows_ins.xml");
  ClickAt(dialog, question.Center("copy_btn"), question.width());
  EXPECT_TRUE(client.WaitForLog("MainFrame: page 2", 1, kConnectMs)) << client.log();
  EXPECT_EQ(FindWindow(kDialogClass), 0u);
  EXPECT_EQ(client.Interrupt(), 0);
}

}  // namespace
