// `corvexvpn --headless` against the lab: the shipped program runs the whole
// client session itself (list, probes, ranking, engines, controller).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "helper/helper_client.h"
#include "ov/openvpn/tap_adapter.h"
#include "ov/v2ray_glue/v2ray_config.h"
#include "platform/sys/net_adapters.h"
#include "platform/sys/pipe.h"
#include "platform/sys/process.h"
#include "platform/sys/run_dir.h"
#include "platform/sys/state_store.h"
#include "tests/test_support/lab_client.h"
#include "tests/test_support/lab_helper.h"
#include "tests/test_support/lab_install.h"
#include "tests/test_support/lab_journal.h"
#include "tests/test_support/lab_network.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/resolved_daemon.h"
#include "tests/test_support/temp_dir.h"
#include "tests/test_support/unit_sandbox.h"
#include "util/json_text.h"
#include "util/text.h"

extern char** environ;

namespace {

using testing_support::LabNode;
using testing_support::LabServerList;

using Install = testing_support::LabInstall;

// A user id with no account: setpriv needs none.
constexpr uid_t kDesktopUser = 60001;

// The headless client as a child, its standard output read line by line.
class HeadlessClient {
 public:
  HeadlessClient(const Install& install, const std::string& location)
      : HeadlessClient({install.path("corvexvpn"), "--headless", "--location", location}, environ) {}
  // |argv| with exactly the environment |env|.
  HeadlessClient(const std::vector<std::string>& argv, char* const* env) {
    out_.Create();
    sys::SpawnOptions options;
    options.stdout_fd = out_.write_end();
    options.environment = env;  // the lab's state directory and settings
    pid_ = sys::SpawnProcess(argv, options);
    out_.CloseWrite();
  }
  ~HeadlessClient() {
    if (pid_ > 0) sys::TerminateProcess(pid_, 5000);
  }

  // Reads until a line starting with |prefix| came; false at |timeout_ms|
  // or when the program has ended.
  bool WaitForLine(const std::string& prefix, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        lines_ += line + "\n";
        if (line.rfind(prefix, 0) == 0) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_.read_end(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[4096];
      const ssize_t n = read(out_.read_end(), buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // SIGKILL: nothing of the client's own runs after it.
  void Kill() {
    kill(pid_, SIGKILL);
    sys::WaitProcess(pid_);
    pid_ = -1;
  }
  // SIGINT (Ctrl+C), then the exit code.
  int Interrupt() {
    kill(pid_, SIGINT);
    return Wait();
  }
  // The exit code; -1 when it did not end within 30 s (it is killed then).
  int Wait() {
    int status = 0;
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
      if (waited >= 30000) {
        kill(pid_, SIGKILL);
        sys::WaitProcess(pid_);
        pid_ = -1;
        return -1;
      }
      usleep(10 * 1000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& lines() const { return lines_; }

 private:
  sys::PipePair out_;
  pid_t pid_ = -1;
  std::string pending_;
  std::string lines_;
};

class HeadlessE2e : public testing_support::LabTest {
 protected:
  void TearDown() override {
    LabTest::TearDown();
    EXPECT_TRUE(sys::FindEngineProcesses({install_.path("Driver32/vpncore"), "/usr/sbin/openvpn"}).empty());
    EXPECT_TRUE(
        sys::FindEngineProcesses({install_.path("core/v2ray"), std::filesystem::canonical(install_.path("core/v2ray"))})
            .empty());
    // No folder of the client's is left in the run directory.
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(sys::RunDirectory(), ec)) {
      EXPECT_NE(f.path().filename().string().rfind("client-", 0), 0u) << f.path();
    }
    // Nor anything of the tunnels' network settings.
    EXPECT_EQ(testing_support::ResolverFile(), testing_support::kOpenLinkResolver);
    EXPECT_EQ(testing_support::NetworkLeftovers(), "");
  }

  Install install_;
};

TEST_F(HeadlessE2e, ConnectsToALocationShowsTimeAndSpeedAndLeavesNothingOnCtrlC) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  HeadlessClient client(install_, "DE");
  ASSERT_TRUE(client.WaitForLine("state: connected (udp)", 40000)) << client.lines();
  // Traffic through the tunnel while the status lines run.
  const std::string gateway = testing_support::TunnelGateway();
  ASSERT_FALSE(gateway.empty());
  EXPECT_EQ(testing_support::RunProgram({"/bin/ping", "-c", "3", "-i", "0.3", "-W", "2", gateway}).status, 0);
  EXPECT_TRUE(client.WaitForLine("connected 00:00:0", 5000)) << client.lines();
  EXPECT_NE(client.lines().find("  DE  DEFree  "), std::string::npos) << client.lines();

  EXPECT_EQ(client.Interrupt(), 0);
  EXPECT_EQ(testing_support::TunnelGateway(), "");  // the tunnel device has no address left
}

TEST_F(HeadlessE2e, EveryNodeRefusingEndsWithAFailureCode) {
  lab_.SetServerList(LabServerList({4}, "[1]"));
  HeadlessClient client(install_, "optimal");
  EXPECT_TRUE(client.WaitForLine("every node failed", 60000)) << client.lines();
  EXPECT_EQ(client.Wait(), 3);
}

TEST_F(HeadlessE2e, AV2rayLocationAndAnUnknownOne) {
  lab_.SetServerList(LabServerList({6}, "[1]"));
  {
    HeadlessClient client(install_, "de");
    ASSERT_TRUE(client.WaitForLine("state: connected", 40000)) << client.lines();
    EXPECT_EQ(client.Interrupt(), 0);
  }
  HeadlessClient unknown(install_, "XX");
  EXPECT_TRUE(unknown.WaitForLine("no location XX", 30000)) << unknown.lines();
  EXPECT_EQ(unknown.Wait(), 2);
}

// The client as a desktop user of the helper's group, with a home of its
// own (no account needed: setpriv), finding the helper at |helper_socket|.
class DesktopUser {
 public:
  // |settings|: the GSettings back-end of the user's session.
  explicit DesktopUser(const std::string& helper_socket = helper::kDefaultSocket, uid_t uid = kDesktopUser,
                       const std::string& settings = "keyfile")
      : uid_(uid) {
    EXPECT_EQ(chown(home_.path().c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(home_.path().c_str(), 0700), 0);
    env_text_ = {"PATH=/usr/bin:/bin", "HOME=" + home_.path(),          "XDG_RUNTIME_DIR=" + home_.path() + "/run",
                 "LANG=C.UTF-8",       "GSETTINGS_BACKEND=" + settings, "CORVEX_HELPER_SOCKET=" + helper_socket};
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
  }
  std::unique_ptr<HeadlessClient> Start(const std::string& program, const std::string& location,
                                        const std::string& group = "60100") const {
    return std::make_unique<HeadlessClient>(AsUser(group, {program, "--headless", "--location", location}),
                                            env_.data());
  }
  std::vector<std::string> AsUser(const std::string& group, const std::vector<std::string>& argv) const {
    const std::string uid = std::to_string(uid_);
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--groups=" + group};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  std::string file(const std::string& name) const { return home_.file(name); }
  char* const* env() const { return env_.data(); }
  // The user's own settings file (the install's data folder is not theirs to write).
  void WriteSettings(const std::string& text) const {
    std::filesystem::create_directories(home_.file(".config/corvexvpn"));
    std::ofstream(home_.file(".config/corvexvpn/corvex.cfg")) << text;
    testing_support::RunProgram({"/bin/chown", "-R", std::to_string(uid_) + ":" + std::to_string(uid_), home_.path()});
  }

 private:
  uid_t uid_;
  testing_support::ScopedTempDir home_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
};

// No helper needed for a proxy: the proxy goes into that user's own
// settings and is given back; the client's files are the user's.
TEST_F(HeadlessE2e, AsTheDesktopUserAV2rayLocationSetsThatUsersOwnProxy) {
  lab_.SetServerList(LabServerList({6}, "[1]"));
  install_.ShareWithUsers();
  DesktopUser user;
  const std::string proxy_file = user.file(".config/glib-2.0/settings/keyfile");
  {
    const auto client = user.Start(install_.path("corvexvpn"), "DE");
    ASSERT_TRUE(client->WaitForLine("state: connected (v2ray)", 40000)) << client->lines();
    EXPECT_NE(util::ReadFileText(proxy_file).find("host='127.0.0.1'"), std::string::npos)
        << util::ReadFileText(proxy_file);
    EXPECT_EQ(client->Interrupt(), 0);
  }
  EXPECT_EQ(util::ReadFileText(proxy_file).find("host='127.0.0.1'"), std::string::npos)
      << util::ReadFileText(proxy_file);
  struct stat log {};
  ASSERT_EQ(stat(user.file(".local/state/corvexvpn/vpn_corvex.log").c_str(), &log), 0);
  EXPECT_EQ(log.st_uid, kDesktopUser);
  EXPECT_TRUE(std::filesystem::exists(user.file(".config/corvexvpn/udata.dat")));
  EXPECT_FALSE(std::filesystem::exists(install_.path("vpn_corvex.log")));
}

// A session without a bus (a server, a terminal over ssh): dconf cannot save
// the system proxy, and the user is told so with the address to use.
TEST_F(HeadlessE2e, WithoutASessionBusTheProxyIsSaidToBeUnsetWithItsAddress) {
  lab_.SetServerList(LabServerList({6}, "[1]"));
  install_.ShareWithUsers();
  DesktopUser user(helper::kDefaultSocket, kDesktopUser, "dconf");
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (v2ray)", 40000)) << client->lines();
  EXPECT_TRUE(
      client->WaitForLine("the VPN is connected, but the system proxy could not be set: point programs at "
                          "the HTTP proxy 127.0.0.1:" +
                              std::to_string(HttpPortForUser(kDesktopUser)) + " yourself",
                          5000))
      << client->lines();
  EXPECT_EQ(client->Interrupt(), 0);
  const std::string log = util::ReadFileText(user.file(".local/state/corvexvpn/vpn_corvex.log"));
  EXPECT_NE(log.find("dconf cannot save the settings without a session bus"), std::string::npos) << log;
  EXPECT_EQ(log.find("set proxy ret:1"), std::string::npos) << log;
}

// An engine that configures the system: the user is told what to start.
TEST_F(HeadlessE2e, AsTheDesktopUserAnOpenVpnLocationAsksForTheHelper) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  DesktopUser user;
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  EXPECT_TRUE(client->WaitForLine("cannot connect: this location needs the CorvexVPN helper", 30000))
      << client->lines();
  EXPECT_NE(client->lines().find("sudo systemctl start corvexvpn-helper"), std::string::npos);
  EXPECT_EQ(client->Wait(), 4);
}

using Helper = testing_support::LabHelper;

// Names resolve through node |n|'s name server behind the tunnel (the
// resolver file is the helper sandbox's /etc/resolv.conf); the open link's
// sees no query.
void ExpectTheTunnelsResolver(int n) {
  const int open_queries = testing_support::ProbeQueries(5);
  EXPECT_EQ(testing_support::ResolveProbe(), "10.66.0." + std::to_string(n)) << testing_support::ResolverFile();
  EXPECT_EQ(testing_support::ProbeQueries(5), open_queries);
}

bool OpenVpnRuns(const Install& install) {
  return !sys::FindEngineProcesses({install.path("Driver32/vpncore"), "/usr/sbin/openvpn"}).empty();
}

// The one OpenVPN engine of the install, killed.
void KillTheEngine(const Install& install) {
  const auto engines = sys::FindEngineProcesses({install.path("Driver32/vpncore"), "/usr/sbin/openvpn"});
  ASSERT_EQ(engines.size(), 1u);
  kill(engines.front(), SIGKILL);
}

// The helper runs the engine for the user: the same tunnel, the same
// traffic, the same clean end. A lost tunnel is brought back through it too
// (the protection held for the user's own connection, the tunnel's resolver
// in place again).
TEST_F(HeadlessE2e, AsTheDesktopUserAnOpenVpnLocationConnectsThroughTheHelperAndComesBack) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser user(helper.socket());
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
  const auto expect_the_tunnel = [&] {
    ExpectTheTunnelsResolver(1);
    const std::string gateway = testing_support::TunnelGateway();
    ASSERT_FALSE(gateway.empty());
    EXPECT_EQ(testing_support::RunProgram({"/bin/ping", "-c", "3", "-i", "0.3", "-W", "2", gateway}).status, 0);
  };
  ASSERT_NO_FATAL_FAILURE(expect_the_tunnel());
  EXPECT_TRUE(client->WaitForLine("connected 00:00:0", 5000)) << client->lines();
  ASSERT_NO_FATAL_FAILURE(KillTheEngine(install_));
  ASSERT_TRUE(client->WaitForLine("state: reconnecting", 15000)) << client->lines();
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 30000)) << client->lines();
  ASSERT_NO_FATAL_FAILURE(expect_the_tunnel());
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));  // through the tunnel again
  EXPECT_EQ(client->Interrupt(), 0);
  EXPECT_TRUE(testing_support::WaitFor([&] { return !OpenVpnRuns(install_); }, 5000));
  EXPECT_EQ(testing_support::TunnelGateway(), "");
}

// Reconnecting and the protection off: a loss is said and ends the client, and
// the dead engine's device holds neither its address nor its routes, so the
// open link carries traffic at once.
TEST_F(HeadlessE2e, AsTheDesktopUserALossWithReconnectingOffLeavesTheOpenLinkWorking) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser user(helper.socket());
  user.WriteSettings(R"({"window":{"auto_reconnect":false,"block_on_drop":false}})");
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
  ASSERT_NO_FATAL_FAILURE(KillTheEngine(install_));
  ASSERT_TRUE(client->WaitForLine("the VPN connection was lost", 15000)) << client->lines();
  EXPECT_EQ(client->lines().find("reconnecting"), std::string::npos) << client->lines();
  EXPECT_TRUE(testing_support::WaitFor([] { return testing_support::TunnelGateway().empty(); }, 5000));
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside))
      << testing_support::RunProgram({"/bin/sh", "-c", "ip route; ip rule"}).out << util::ReadFileText(helper.log());
}

// A client killed outright: its engine and tunnel do not outlive it, nor
// the tunnel's resolver and IPv6 settings the helper made for it.
TEST_F(HeadlessE2e, AKilledUsersClientLeavesNoTunnelNorItsNetworkSettings) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser user(helper.socket());
  auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
  EXPECT_EQ(testing_support::ResolveProbe(), "10.66.0.1");
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside6));
  client->Kill();
  EXPECT_TRUE(testing_support::WaitFor([] { return testing_support::NetworkLeftovers().empty(); }, 5000));
  EXPECT_EQ(testing_support::ResolverFile(), testing_support::kOpenLinkResolver);
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside6));
  EXPECT_TRUE(testing_support::WaitFor([&] { return !OpenVpnRuns(install_); }, Helper::kGraceMs + 5000));
  EXPECT_TRUE(testing_support::WaitFor([] { return testing_support::TunnelGateway().empty(); }, 3000));
}

// Where systemd-resolved keeps the machine's DNS, the helper puts the
// desktop user's tunnel servers on the tunnel's link; the client killed,
// the helper gives the link back.
TEST_F(HeadlessE2e, AsTheDesktopUserResolvedGetsTheTunnelsServersAndAKilledClientsAreGivenBack) {
  using testing_support::ResolvedMachine;
  ResolvedMachine machine;
  ASSERT_TRUE(machine.ready()) << machine.Log();
  const std::string before = ResolvedMachine::Links();
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_, "", "", {machine.bus_folder()});
  DesktopUser user(helper.socket());
  auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
  ExpectTheTunnelsResolver(1);
  EXPECT_NE(util::ReadFileText(helper.log()).find("DNS through systemd-resolved on "), std::string::npos);
  EXPECT_EQ(testing_support::ResolverFile(), ResolvedMachine::kStubFile);
  EXPECT_NE(ResolvedMachine::Links(), before);
  client->Kill();
  EXPECT_TRUE(testing_support::WaitFor([&] { return ResolvedMachine::Links() == before; }, 5000))
      << before << "\n---\n"
      << ResolvedMachine::Links() << util::ReadFileText(helper.log());
  EXPECT_EQ(testing_support::ResolveProbe(), "10.66.0.5");
  EXPECT_TRUE(testing_support::WaitFor([&] { return !OpenVpnRuns(install_); }, Helper::kGraceMs + 5000));
}

// Later starts of the same user ask the running terminal client for its
// status (for people and, as JSON, for scripts) and tell it to disconnect,
// connect and change a setting; what it cannot do is refused with the
// reason, and another user's start gets no answer from it.
TEST_F(HeadlessE2e, LaterStartsAskTheRunningClientAndTellItWhatToDo) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  const auto corvexvpn = [&](std::vector<std::string> args) {
    args.insert(args.begin(), install_.path("corvexvpn"));
    testing_support::RunResult r = testing_support::RunProgram(args);
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
  };
  const auto none = corvexvpn({"--status"});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("no CorvexVPN client"), std::string::npos) << none.err;
  HeadlessClient client(install_, "DE");
  ASSERT_TRUE(client.WaitForLine("state: connected (udp)", 40000)) << client.lines();

  const auto status = corvexvpn({"--status"});
  EXPECT_EQ(status.status, 0) << status.err;
  for (const char* line : {"state: connected\n", "location: DE", "engine: OpenVPN UDP\n", "server: 10.77.1.2\n",
                           "connected: 00:00:", "down: ", "up: "}) {
    EXPECT_NE(status.out.find(line), std::string::npos) << line << " in " << status.out;
  }
  Json::Value json;
  ASSERT_TRUE(ParseJsonText(corvexvpn({"--status", "--json"}).out, &json));
  EXPECT_EQ(json["state"], "connected");
  EXPECT_EQ(json["engine"], "OpenVPN UDP");
  EXPECT_EQ(json["server"], "10.77.1.2");
  EXPECT_EQ(json["location"].asString().rfind("DE", 0), 0u) << json;
  EXPECT_TRUE(json["seconds"].isIntegral() && json["down_bytes_per_second"].isIntegral()) << json;

  DesktopUser other;
  HeadlessClient asker(other.AsUser("60100", {install_.path("corvexvpn"), "--status"}), other.env());
  EXPECT_EQ(asker.Wait(), 3);

  for (const std::vector<std::string>& refused : {std::vector<std::string>{"--connect", "XX"},
                                                  {"--set", "protection", "sometimes"},
                                                  {"--set", "colour", "red"},
                                                  {"--set", "language"}}) {
    const auto r = corvexvpn(refused);
    EXPECT_EQ(r.status, 2) << refused.back();
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(corvexvpn({"--disconnect"}).status, 0);
  EXPECT_TRUE(client.WaitForLine("state: idle", 10000)) << client.lines();
  EXPECT_NE(corvexvpn({"--status"}).out.find("state: idle\n"), std::string::npos);
  EXPECT_EQ(corvexvpn({"--set", "auto_reconnect", "off"}).status, 0);
  EXPECT_EQ(corvexvpn({"--connect", "de"}).status, 0);
  EXPECT_TRUE(client.WaitForLine("state: connected (udp)", 40000)) << client.lines();
  EXPECT_EQ(corvexvpn({"--set", "auto_reconnect", "on"}).status, 0);
  EXPECT_EQ(client.Interrupt(), 0);
  EXPECT_EQ(corvexvpn({"--disconnect"}).status, 3);
}

// |user|'s client connected to DE (|connected| its line), then the helper
// killed: the client says that it needs the helper, and ends.
void KillHelperWhileConnected(const Install& install, const DesktopUser& user, Helper& helper,
                              const std::string& connected) {
  const auto client = user.Start(install.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine(connected, 40000)) << client->lines();
  helper.Kill();
  EXPECT_TRUE(client->WaitForLine("cannot connect: this location needs the CorvexVPN helper", 15000))
      << client->lines();
  EXPECT_EQ(client->Wait(), 4);
}

// A helper killed while connected: the client says so and ends; once the
// helper is back, the next start connects as before.
TEST_F(HeadlessE2e, AKilledHelperIsReportedAndTheNextStartConnects) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser user(helper.socket());
  KillHelperWhileConnected(install_, user, helper, "state: connected (udp)");
  EXPECT_TRUE(testing_support::WaitFor([&] { return !OpenVpnRuns(install_); }, 5000));
  helper.Start();
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
  EXPECT_EQ(client->Interrupt(), 0);
}

// The .deb: checked, installed, its helper started as its installed unit
// starts it (the unit's command under the unit's restrictions), the
// installed client run by a user of the package's group, then purged
// without a trace.
using testing_support::RunProgram;

class PackageE2e : public testing_support::LabTest {
 protected:
  void TearDown() override {
    helper_.reset();
    RunProgram({"/usr/bin/dpkg", "--purge", "corvexvpn"});
    LabTest::TearDown();
  }
  // The installed unit's ExecStart=, run as systemd would run it (its run
  // and state folders made as its RuntimeDirectory= and StateDirectory= are).
  void StartHelper() {
    const std::string unit = "/lib/systemd/system/corvexvpn-helper.service";
    // systemd gives its services a clean environment.
    std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const auto& line : util::SplitText(util::ReadFileText(unit), '\n')) {
      if (line.rfind("ExecStart=", 0) != 0) continue;
      for (const auto& word : helper::Words(line.substr(std::strlen("ExecStart=")))) command.push_back(word);
    }
    ASSERT_GT(command.size(), 3u);
    for (const char* folder : {"/run/corvexvpn", "/var/lib/corvexvpn"}) mkdir(folder, 0750);
    helper_ = std::make_unique<testing_support::BackgroundProgram>(testing_support::InHelperUnit({}, command, unit));
  }
  std::unique_ptr<testing_support::BackgroundProgram> helper_;
};

TEST_F(PackageE2e, InstallsRunsAsAGroupUserAndPurgesClean) {
  const auto package = RunProgram({std::string(CORVEX_SOURCE_DIR) + "/scripts/package"});
  ASSERT_EQ(package.status, 0) << package.err;
  const std::string deb = package.out.substr(0, package.out.find('\n'));
  // Neither errors nor warnings.
  const auto lint = RunProgram({"/usr/bin/lintian", deb});
  for (const char* tag : {"\nE: ", "\nW: "}) {
    EXPECT_EQ(("\n" + lint.out).find(tag), std::string::npos) << lint.out;
  }
  const auto install = RunProgram({"/usr/bin/dpkg", "--install", deb});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(RunProgram({"/usr/bin/systemd-analyze", "verify", "/lib/systemd/system/corvexvpn-helper.service"}).status,
            0);

  // The lab's deployment, as an administrator would set their own.
  std::string deploy = util::ReadFileText(std::string(CORVEX_DIST_DIR) + "/deploy.json");
  Json::Value settings;
  ASSERT_TRUE(ParseJsonText(deploy, &settings));
  settings["backend_ca_file"] = std::string(CORVEX_DIST_DIR) + "/lab-ca.pem";
  std::ofstream("/etc/corvexvpn/deploy.json", std::ios::trunc) << CompactJson(settings);
  lab_.SetServerList(LabServerList({6}, "[1]"));

  StartHelper();
  ASSERT_TRUE(testing_support::WaitFor([] { return access("/run/corvexvpn/helper.sock", F_OK) == 0; }, 5000));
  const std::string group = RunProgram({"/usr/bin/getent", "group", "corvexvpn"}).out;
  const std::string gid = util::SplitText(group, ':').size() > 2 ? util::SplitText(group, ':')[2] : "";
  ASSERT_FALSE(gid.empty()) << group;
  DesktopUser user;
  const auto status = RunProgram(user.AsUser(gid, {"/usr/bin/corvexdata", "helper", "tunnel_device.status"}));
  EXPECT_EQ(status.status, 0) << status.err;
  {
    const auto client = user.Start("/usr/bin/corvexvpn", "DE", gid);
    ASSERT_TRUE(client->WaitForLine("state: connected (v2ray)", 40000)) << client->lines();
    EXPECT_EQ(client->Interrupt(), 0);
  }
  // OpenVPN through the installed helper, its engine the installed one.
  lab_.SetServerList(LabServerList({1}, "[1]"));
  {
    const auto client = user.Start("/usr/bin/corvexvpn", "DE", gid);
    ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
    EXPECT_FALSE(sys::FindEngineProcesses({"/usr/libexec/corvexvpn/Driver32/vpncore", "/usr/sbin/openvpn"}).empty());
    EXPECT_EQ(client->Interrupt(), 0);
  }
  EXPECT_EQ(helper_->Stop(SIGTERM), 0);
  helper_.reset();
  const auto purge = RunProgram({"/usr/bin/dpkg", "--purge", "corvexvpn"});
  EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
  for (const char* left :
       {"/usr/bin/corvexvpn", "/usr/libexec/corvexvpn", "/usr/share/corvexvpn", "/etc/corvexvpn",
        "/run/corvexvpn/helper.sock", "/lib/systemd/system/corvexvpn-helper.service", "/etc/init.d/corvexvpn-helper"}) {
    EXPECT_FALSE(std::filesystem::exists(left)) << left;
  }
  EXPECT_NE(RunProgram({"/usr/bin/getent", "group", "corvexvpn"}).status, 0);
}

std::string LabCharonSocket() { return std::string(std::getenv("CORVEX_LAB_STATE")) + "/client-charon/charon.vici"; }

bool LabCharonHasAConnection() {
  return testing_support::RunProgram({"/usr/sbin/swanctl", "--list-sas", "--uri", "unix://" + LabCharonSocket()})
             .out.find("ESTABLISHED") != std::string::npos;
}

// The helper dials for the user: charon's socket stays root's.
TEST_F(HeadlessE2e, AsTheDesktopUserAnIkev2LocationDialsThroughTheHelper) {
  install_.UseLabCharon(lab_.ca_file());
  lab_.SetServerList(LabServerList({2}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_, LabCharonSocket());
  DesktopUser user(helper.socket());
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(client->WaitForLine("state: connected (ikev2)", 40000)) << client->lines();
  ExpectTheTunnelsResolver(2);
  EXPECT_EQ(testing_support::RunProgram({"/bin/ping", "-c", "1", "-W", "2", "10.99.2.1"}).status, 0);
  EXPECT_EQ(client->Interrupt(), 0);
  EXPECT_TRUE(testing_support::WaitFor([] { return !LabCharonHasAConnection(); }, 5000));
}

// The machine carries one user's tunnel: a second user of the group is told
// so at once (no node is tried), and the first user's tunnel carries on.
TEST_F(HeadlessE2e, AnotherUsersTunnelIsSaidAndLeftAlone) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser first(helper.socket());
  DesktopUser second(helper.socket(), kDesktopUser + 2);
  const auto connected = first.Start(install_.path("corvexvpn"), "DE");
  ASSERT_TRUE(connected->WaitForLine("state: connected (udp)", 40000)) << connected->lines();
  const auto refused = second.Start(install_.path("corvexvpn"), "DE");
  EXPECT_TRUE(refused->WaitForLine("cannot connect: another user's VPN connection is active", 30000))
      << refused->lines();
  EXPECT_EQ(refused->Wait(), 4);
  const std::string gateway = testing_support::TunnelGateway();
  ASSERT_FALSE(gateway.empty());
  EXPECT_EQ(testing_support::RunProgram({"/bin/ping", "-c", "2", "-i", "0.3", "-W", "2", gateway}).status, 0);
  EXPECT_EQ(connected->Interrupt(), 0);
}

// A helper that cannot write the resolver file (its unit without the file
// among its writable paths): the tunnel comes up, the user is told its DNS
// is not protected, and the helper's log says what failed.
TEST_F(HeadlessE2e, AResolverTheHelperCannotWriteIsSaid) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  testing_support::ScopedTempDir units;
  std::string unit =
      util::ReadFileText(std::string(CORVEX_SOURCE_DIR) + "/packaging/debian/corvexvpn.corvexvpn-helper.service");
  const size_t at = unit.find(" /etc/resolv.conf");
  ASSERT_NE(at, std::string::npos);
  unit.erase(at, std::strlen(" /etc/resolv.conf"));
  std::ofstream(units.file("helper.service")) << unit;
  Helper helper(install_, "", units.file("helper.service"));
  DesktopUser user(helper.socket());
  const auto client = user.Start(install_.path("corvexvpn"), "DE");
  // Said as the tunnel comes up, before the connected state.
  ASSERT_TRUE(client->WaitForLine("the VPN is connected, but its DNS could not be set", 40000)) << client->lines();
  ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 5000)) << client->lines();
  EXPECT_EQ(testing_support::ResolverFile(), testing_support::kOpenLinkResolver);
  const std::string log = util::ReadFileText(helper.log());
  EXPECT_NE(log.find("cannot write /etc/resolv.conf in place: Read-only file system"), std::string::npos) << log;
  EXPECT_EQ(client->Interrupt(), 0);
}

// A helper killed while its user is connected over IKEv2: the client says so,
// and the helper's next start takes down what its dial left in the daemon.
TEST_F(HeadlessE2e, AHelperKilledDuringAnIkev2ConnectionRepairsAtItsNextStart) {
  install_.UseLabCharon(lab_.ca_file());
  lab_.SetServerList(LabServerList({2}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_, LabCharonSocket());
  DesktopUser user(helper.socket());
  KillHelperWhileConnected(install_, user, helper, "state: connected (ikev2)");
  EXPECT_TRUE(LabCharonHasAConnection());
  helper.Start();
  EXPECT_TRUE(testing_support::WaitFor([] { return !LabCharonHasAConnection(); }, 5000));
}

TEST_F(HeadlessE2e, AnIkev2LocationLeavesNoConnectionInTheDaemon) {
  install_.UseLabCharon(lab_.ca_file());
  lab_.SetServerList(LabServerList({2}, "[1]"));
  HeadlessClient client(install_, "DE");
  ASSERT_TRUE(client.WaitForLine("state: connected (ikev2)", 40000)) << client.lines();
  EXPECT_EQ(testing_support::RunProgram({"/bin/ping", "-c", "1", "-W", "2", "10.99.2.1"}).status, 0);
  EXPECT_EQ(client.Interrupt(), 0);
  const auto sas =
      testing_support::RunProgram({"/usr/sbin/swanctl", "--list-sas", "--uri", "unix://" + LabCharonSocket()});
  EXPECT_EQ(sas.out.find("ESTABLISHED"), std::string::npos) << sas.out;
}

// A client killed while connected leaves the tunnel's resolver behind; its
// next start puts the system's back before anything else.
TEST_F(HeadlessE2e, AKilledClientsResolverIsRestoredAtTheNextStart) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  HeadlessClient client(install_, "DE");
  ASSERT_TRUE(client.WaitForLine("state: connected (udp)", 40000)) << client.lines();
  EXPECT_EQ(testing_support::ResolveProbe(), "10.66.0.1");
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside6));
  client.Kill();
  ASSERT_NE(testing_support::ResolverFile(), testing_support::kOpenLinkResolver);
  ASSERT_NE(testing_support::NetworkLeftovers(), "");
  // The protection outlives it: nothing gets out by the open link until
  // the next start.
  EXPECT_FALSE(testing_support::ReachableBoundTo(testing_support::kOpenLink, testing_support::kOutside));
  HeadlessClient next(install_, "XX");  // starts, repairs, finds no such location
  EXPECT_TRUE(next.WaitForLine("no location XX", 30000)) << next.lines();
  EXPECT_EQ(next.Wait(), 2);
  EXPECT_EQ(testing_support::ResolveProbe(), "10.66.0.5");
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));
  EXPECT_EQ(testing_support::NetworkLeftovers(), "");
}

// "always" is the machine's, kept by the helper: after the user's
// disconnect, the helper killed and started again, nothing gets out until
// it is turned off; the client's own protection went with the client.
TEST_F(HeadlessE2e, AsTheDesktopUserAlwaysHoldsAfterTheClientAndAcrossTheHelpersRestart) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  install_.ShareWithUsers();
  Helper helper(install_);
  DesktopUser user(helper.socket());
  user.WriteSettings(R"({"window":{"protection":"always"}})");
  {
    auto client = user.Start(install_.path("corvexvpn"), "DE");
    ASSERT_TRUE(client->WaitForLine("state: connected (udp)", 40000)) << client->lines();
    EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));  // through the tunnel
    EXPECT_EQ(client->Interrupt(), 0);
    EXPECT_TRUE(client->WaitForLine("traffic is blocked: leak protection is set to always", 5000)) << client->lines();
  }
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside));
  EXPECT_TRUE(testing_support::Reachable(testing_support::kLocalHost));
  helper.Kill();
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside));
  helper.Start();
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside));
  helper::HelperClient root;
  std::string error;
  ASSERT_TRUE(root.Connect(helper.socket(), 20000, &error)) << error;
  helper::Args off;
  off.lockdown = "off";
  off.allow_lan = "yes";
  const auto lifted = root.Call(helper::Op::kLockdownSet, 20000, off);
  ASSERT_TRUE(lifted && lifted->ok);
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));
}

// By default a lost tunnel is brought back, traffic blocked meanwhile; the
// terminal says so every second, and Ctrl+C ends it all.
TEST_F(HeadlessE2e, ALostTunnelIsSaidReconnectingWithTrafficBlockedUntilCtrlC) {
  lab_.SetServerList(LabServerList({1}, "[1]"));
  HeadlessClient client(install_, "DE");
  ASSERT_TRUE(client.WaitForLine("state: connected (udp)", 40000)) << client.lines();
  const testing_support::StoppedProcess server(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n1-udp.pid");
  ASSERT_NO_FATAL_FAILURE(KillTheEngine(install_));
  ASSERT_TRUE(client.WaitForLine("state: reconnecting", 15000)) << client.lines();
  EXPECT_TRUE(client.WaitForLine("the VPN connection was lost: reconnecting", 1000)) << client.lines();
  ASSERT_TRUE(client.WaitForLine("reconnecting 00:00:0", 3000)) << client.lines();
  EXPECT_NE(client.lines().find("reconnecting 00:00:00  traffic blocked\n"), std::string::npos) << client.lines();
  EXPECT_FALSE(testing_support::Reachable(testing_support::kOutside));
  EXPECT_TRUE(testing_support::Reachable(LabNode(1)));
  EXPECT_EQ(client.Interrupt(), 0);
  EXPECT_TRUE(testing_support::Reachable(testing_support::kOutside));
  RunTapUpdateOne(install_.path(""));  // the killed engine's address (a next start would clear it)
}

}  // namespace
