// corvexvpn-helper on a socket of the test's own, in a network namespace of
// its own (the tunnel devices it makes go with it), used by root and by
// users of and outside its group (setpriv: no accounts needed).
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "helper/helper_client.h"
#include "helper/tunnel_grants.h"
#include "platform/sys/helper_wire.h"
#include "tests/test_support/inline_ca.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"
#include "tests/test_support/unit_sandbox.h"
#include "util/text.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::RunProgram;
using testing_support::WaitFor;

constexpr char kGroup[] = "60100";
constexpr gid_t kGroupId = 60100;
constexpr int kTimeoutMs = 20000;
constexpr int kGraceMs = 1000;

// An engine configuration the helper accepts; the engine holds before it
// dials, so the address is never reached.
std::string EngineConfig() {
  return "client\ndev tun\nnobind\nauth-user-pass\nverb 3\n<ca>\n" + std::string(testing_support::kInlineCaPem) +
         "</ca>\nproto udp\nremote 10.251.9.9 1194\n";
}

bool Running(pid_t pid) {
  const std::string stat = util::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Runs |body| in a child as |uid| with the helper's group; its exit code.
template <typename Body>
pid_t ForkAsMember(uid_t uid, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {kGroupId};
    if (setgroups(1, groups) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(250);
    _exit(body());
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HelperTest : public testing::Test {
 protected:
  void SetUp() override {
    // The users below must reach the helper's folder inside it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    socket_ = dir_.path() + "/run/helper.sock";
    StartHelper();
  }
  // The helper in a new network namespace, with the state folder it had.
  void StartHelper() {
    unlink(socket_.c_str());  // a killed helper's: the new one's is waited for
    // Its own sysfs too: the adapter list it reads is its namespace's. The
    // helper runs under its unit's restrictions.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "CORVEX_STATE_DIR=" + dir_.path() + "/state",
                                     "/usr/bin/unshare",
                                     "--net",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "mount -t sysfs sysfs /sys && exec \"$0\" \"$@\""};
    for (const auto& word : testing_support::InHelperUnit(
             {dir_.path()}, {std::string(CORVEX_DIST_DIR) + "/corvexvpn-helper", "--socket=" + socket_,
                             std::string("--group=") + kGroup, "--grace-ms=" + std::to_string(kGraceMs)})) {
      argv.push_back(word);
    }
    helper_ = std::make_unique<BackgroundProgram>(argv);
    ASSERT_TRUE(WaitFor([&] { return access(socket_.c_str(), F_OK) == 0; }, 5000));
  }
  void TearDown() override {
    if (helper_) helper_->Stop(SIGTERM);
  }
  // corvexdata's helper call as |uid| with the supplementary |groups|.
  testing_support::RunResult CallAs(const std::string& uid, const std::string& groups, const std::string& op) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid};
    argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
    for (const std::string& a :
         {std::string(CORVEX_DIST_DIR) + "/corvexdata", std::string("helper"), op, std::string("--socket"), socket_}) {
      argv.push_back(a);
    }
    return RunProgram(argv);
  }
  std::optional<helper::Response> CallAsRoot(helper::Op op) {
    helper::HelperClient client;
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) {
      ADD_FAILURE() << error;
      return std::nullopt;
    }
    return client.Call(op, kTimeoutMs);
  }
  // A raw connection that sends |bytes| and returns what came back before
  // the helper closed it (or a second passed).
  std::string SendRaw(const std::string& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<size_t>(n));
    close(fd);
    return got;
  }

  testing_support::ScopedTempDir dir_;
  std::string socket_;
  std::unique_ptr<BackgroundProgram> helper_;
};

TEST_F(HelperTest, TheSocketIsTheGroupsAndItsOperationsRun) {
  struct stat folder {
  }, sock{};
  ASSERT_EQ(stat((dir_.path() + "/run").c_str(), &folder), 0);
  ASSERT_EQ(stat(socket_.c_str(), &sock), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  EXPECT_EQ(sock.st_mode & 07777, 0660u);
  EXPECT_EQ(folder.st_gid, kGroupId);
  EXPECT_EQ(sock.st_gid, kGroupId);
  EXPECT_EQ(folder.st_uid, 0u);

  // In the helper's empty namespace: no device, then one, free.
  auto status = CallAsRoot(helper::Op::kTunnelDeviceStatus);
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->result["status"].asInt(), 0);
  ASSERT_TRUE(CallAsRoot(helper::Op::kTunnelDeviceEnsure));
  status = CallAsRoot(helper::Op::kTunnelDeviceStatus);
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->result["status"].asInt(), 1);

  // A member of the group, by a supplementary group or the primary one.
  auto member = CallAs("60001", kGroup, "engines.end_strays");
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(member.out, "{\"found\":false}\n");
  member =
      RunProgram({"/usr/bin/setpriv", "--reuid=60003", std::string("--regid=") + kGroup, "--clear-groups",
                  std::string(CORVEX_DIST_DIR) + "/corvexdata", "helper", "tunnel_device.status", "--socket", socket_});
  EXPECT_EQ(member.status, 0) << member.err;
}

TEST_F(HelperTest, OthersAreRefusedByTheFolderAndByTheirCredentials) {
  auto outsider = CallAs("60002", "", "tunnel_device.status");
  EXPECT_NE(outsider.status, 0);
  EXPECT_NE(outsider.err.find("Permission denied"), std::string::npos) << outsider.err;
  // Even with the folder and the socket opened up, the kernel's word on who
  // is calling decides.
  ASSERT_EQ(chmod((dir_.path() + "/run").c_str(), 0755), 0);
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  outsider = CallAs("60002", "27", "tunnel_device.status");
  EXPECT_NE(outsider.status, 0);
  EXPECT_NE(outsider.err.find("the helper says: not allowed"), std::string::npos) << outsider.err;
}

TEST_F(HelperTest, ABadPeerIsDroppedAndTheHelperGoesOn) {
  // A frame over the cap, a request before the hello, another version: each
  // connection ends, the helper stays.
  EXPECT_EQ(SendRaw(std::string("\x7f\xff\xff\xff", 4) + "x"), "");
  EXPECT_NE(
      SendRaw(sys::EncodeHelperFrame(helper::RequestMessage(1, helper::Op::kEndStrayEngines))).find("hello first"),
      std::string::npos);
  EXPECT_NE(SendRaw(sys::EncodeHelperFrame(R"({"type":"hello","version":1})")).find("unsupported protocol version"),
            std::string::npos);
  // A malformed request is answered and the connection stays usable.
  const std::string answer = SendRaw(sys::EncodeHelperFrame(helper::ClientHello()) +
                                     sys::EncodeHelperFrame(R"({"type":"request","id":3,"op":"run"})") +
                                     sys::EncodeHelperFrame(helper::RequestMessage(4, helper::Op::kEndStrayEngines)));
  EXPECT_NE(answer.find("unknown operation"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"id\":4,\"ok\":true"), std::string::npos) << answer;
  const auto status = CallAsRoot(helper::Op::kTunnelDeviceStatus);
  EXPECT_TRUE(status && status->ok);
}

TEST_F(HelperTest, ItsSocketGoesWhenItStops) {
  EXPECT_EQ(helper_->Stop(SIGTERM), 0);
  helper_.reset();
  EXPECT_NE(access(socket_.c_str(), F_OK), 0);
}

// A tunnel belongs to the user who started it: another member of the group
// can neither stop it, nor hear of it, nor end it as a stray. When the
// user's connection drops, the engine ends after the grace period (even if
// the user still holds its management channel).
TEST_F(HelperTest, ATunnelIsItsUsersAlone) {
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t owner = ForkAsMember(60001, [&] {
    close(report[0]);
    close(go[1]);
    auto connection = std::make_unique<helper::HelperClient>();
    helper::HelperClient& client = *connection;
    std::promise<int> channel;  // held: the engine ends when its channel closes
    client.SetHandlers(
        [&](const helper::Event& event, std::vector<int> fds) {
          if (event.event == helper::kEventChannel && fds.size() == 1) channel.set_value(fds[0]);
        },
        [] {});
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
    helper::Args args;
    args.config = EngineConfig();
    std::promise<std::pair<uint32_t, pid_t>> started;
    std::vector<int> output;  // held: the engine writes there
    client.CallAsync(helper::Op::kOpenVpnStart, args, [&](std::optional<helper::Response> r, std::vector<int> fds) {
      output = fds;
      const bool ok = r && r->ok && fds.size() == 2;
      started.set_value(ok ? std::make_pair(r->result["tunnel"].asUInt(), r->result["pid"].asInt())
                           : std::make_pair(0u, -1));
    });
    const auto [tunnel, pid] = started.get_future().get();
    if (pid <= 0) return 2;
    if (channel.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 3;
    const int32_t sent[2] = {static_cast<int32_t>(tunnel), pid};
    if (write(report[1], sent, sizeof sent) != sizeof sent) return 4;
    char byte;
    (void)!read(go[0], &byte, 1);
    connection.reset();
    pause();  // until the test kills it
    return 0;
  });
  close(report[1]);
  close(go[0]);
  int32_t got[2] = {0, -1};
  ASSERT_EQ(read(report[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
  close(report[0]);
  const uint32_t tunnel = static_cast<uint32_t>(got[0]);
  const pid_t engine = got[1];
  EXPECT_TRUE(Running(engine));

  const pid_t other = ForkAsMember(60003, [&] {
    helper::HelperClient client;
    std::atomic<int> events{0};
    client.SetHandlers(
        [&](const helper::Event&, std::vector<int> fds) {
          for (int fd : fds) close(fd);
          ++events;
        },
        [] {});
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
    helper::Args args;
    args.tunnel = tunnel;
    const auto stop = client.Call(helper::Op::kOpenVpnStop, kTimeoutMs, args);
    if (!stop || stop->ok || stop->error != "no such tunnel of yours") return 2;
    const auto strays = client.Call(helper::Op::kEndStrayEngines, kTimeoutMs);
    if (!strays || !strays->ok || strays->result["found"].asBool()) return 3;
    usleep(300 * 1000);
    return events == 0 ? 0 : 4;
  });
  EXPECT_EQ(ExitCode(other), 0);
  EXPECT_TRUE(Running(engine));

  close(go[1]);
  usleep(kGraceMs / 4 * 1000);
  EXPECT_TRUE(Running(engine));  // within the grace period
  EXPECT_TRUE(WaitFor([&] { return !Running(engine); }, kGraceMs + 5000));
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
}

// What the helper's namespace shows: its routes of |protocol| in every
// table, or the answer of |command| run there.
std::string InHelperNamespace(pid_t helper, const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(helper) + "/ns/net"};
  argv.insert(argv.end(), command.begin(), command.end());
  const auto r = RunProgram(argv);
  return r.out + r.err;
}

// Whether a UDP datagram to |address| leaves the helper's namespace: a
// packet filter's drop on the way out is an error to the sender.
bool LeavesHelperNamespace(pid_t helper, const std::string& address, int port) {
  const auto r = RunProgram({"/usr/bin/nsenter", "--net=/proc/" + std::to_string(helper) + "/ns/net", "/bin/bash", "-c",
                             "echo x > /dev/udp/" + address + "/" + std::to_string(port)});
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

std::string OurTable(pid_t helper) {
  return InHelperNamespace(helper, {"/usr/sbin/nft", "list", "table", "inet", "corvexvpn"});
}

// A protection of |endpoints|, no tunnel, the local network allowed.
helper::Args ProtectionArgs(const std::string& endpoints) {
  helper::Args args;
  args.endpoints = endpoints;
  args.through_tunnel = "no";
  args.allow_lan = "yes";
  return args;
}

bool HasOurTable(pid_t helper) { return OurTable(helper).find("chain output") != std::string::npos; }

// The helper's namespace gets loopback and a local network 10.9.0.0/24
// whose gateway 10.9.0.254 leads everywhere else.
void SetUpHelperLink(pid_t ns) {
  for (const char* setup : {"link set lo up", "link add d0 type veth peer name d1", "addr add 10.9.0.1/24 dev d0",
                            "link set d1 up", "link set d0 up", "route add default via 10.9.0.254"}) {
    std::vector<std::string> command = {"/usr/sbin/ip"};
    for (const auto& word : helper::Words(setup)) command.push_back(word);
    ASSERT_EQ(InHelperNamespace(ns, command), "") << setup;
  }
}

// Network changes come only with the caller's own tunnel, seen up by the
// helper itself: neither a member without one nor one whose engine never
// connected gets them, and what was not done is not answered "ok". A
// protection asked without a tunnel lets no tunnel through.
TEST_F(HelperTest, NetworkChangesNeedTheCallersConnectedTunnel) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t member = ForkAsMember(60001, [&] {
    helper::HelperClient client;
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
    helper::Args args;
    args.servers = "10.8.1.1";
    args.ipv6 = "no";
    const auto apply = client.Call(helper::Op::kNetworkApply, kTimeoutMs, args);
    if (!apply || apply->ok || apply->error != helper::kNoTunnelUp) return 2;
    for (const auto op : {helper::Op::kProtectionEnd, helper::Op::kNetworkRestore}) {
      const auto undo = client.Call(op, kTimeoutMs);
      if (!undo || undo->ok || undo->error != helper::kNotHeld) return 4;
    }
    // An engine that holds before it dials has no tunnel up.
    helper::Args start;
    start.config = EngineConfig();
    auto started = client.Call(helper::Op::kOpenVpnStart, kTimeoutMs, start);
    if (!started || !started->ok) return 5;
    const auto held = client.Call(helper::Op::kNetworkApply, kTimeoutMs, args);
    if (!held || held->ok || held->error != helper::kNoTunnelUp) return 6;
    helper::Args protection;
    protection.endpoints = "udp/1194/10.251.9.9";
    protection.through_tunnel = "yes";
    protection.allow_lan = "no";
    const auto set = client.Call(helper::Op::kProtectionSet, kTimeoutMs, protection);
    if (!set || !set->ok || !set->result["made"].asBool()) return 7;
    // Held while its connection is: the test looks, then lets it go.
    close(go[1]);
    char byte = 0;
    return write(ready[1], &byte, 1) == 1 && read(go[0], &byte, 1) >= 0 ? 0 : 8;
  });
  close(ready[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const std::string table = OurTable(helper_->pid());
  EXPECT_NE(table.find("ip daddr 10.251.9.9 udp dport 1194 accept"), std::string::npos) << table;
  EXPECT_EQ(table.find("oifname"), std::string::npos) << table;
  EXPECT_EQ(table.find("ipsec"), std::string::npos) << table;
  close(go[1]);
  close(ready[0]);
  EXPECT_EQ(ExitCode(member), 0);
  // Its client gone, its protection goes with it.
  EXPECT_TRUE(WaitFor([&] { return !HasOurTable(helper_->pid()); }, 5000)) << OurTable(helper_->pid());
}

// The protection is one table of the helper's own: nothing but its servers
// and the local network leaves while it holds; another table's drop still
// drops what ours accepts, and that table is never touched.
TEST_F(HelperTest, AProtectionLetsOnlyItsServersOutAndLeavesOthersTablesAlone) {
  const pid_t ns = helper_->pid();
  SetUpHelperLink(ns);
  ASSERT_EQ(InHelperNamespace(ns, {"/usr/sbin/nft",
                                   "add table inet users; add chain inet users out { type filter hook "
                                   "output priority 10; }; add rule inet users out ip daddr "
                                   "10.9.0.66 drop"}),
            "");
  const std::string users = InHelperNamespace(ns, {"/usr/sbin/nft", "list", "table", "inet", "users"});
  helper::HelperClient root;
  std::string error;
  ASSERT_TRUE(root.Connect(socket_, kTimeoutMs, &error)) << error;
  helper::Args protection = ProtectionArgs("udp/1194/192.0.2.55 esp/0/192.0.2.56");
  const auto set = root.Call(helper::Op::kProtectionSet, kTimeoutMs, protection);
  ASSERT_TRUE(set && set->ok) << (set ? set->error : "no answer");
  EXPECT_TRUE(set->result["made"].asBool());
  EXPECT_TRUE(LeavesHelperNamespace(ns, "192.0.2.55", 1194));
  EXPECT_FALSE(LeavesHelperNamespace(ns, "192.0.2.55", 53));  // the server, but not that port
  EXPECT_FALSE(LeavesHelperNamespace(ns, "198.51.100.1", 1194));
  EXPECT_TRUE(LeavesHelperNamespace(ns, "10.9.0.77", 9));   // the local network
  EXPECT_FALSE(LeavesHelperNamespace(ns, "10.9.0.66", 9));  // ... but what the user's own table drops
  EXPECT_TRUE(LeavesHelperNamespace(ns, "127.0.0.1", 9));

  // Without the local network.
  protection.allow_lan = "no";
  ASSERT_TRUE(root.Call(helper::Op::kProtectionSet, kTimeoutMs, protection));
  EXPECT_FALSE(LeavesHelperNamespace(ns, "10.9.0.77", 9));
  EXPECT_TRUE(LeavesHelperNamespace(ns, "192.0.2.55", 1194));

  const auto end = root.Call(helper::Op::kProtectionEnd, kTimeoutMs);
  ASSERT_TRUE(end && end->ok);
  EXPECT_FALSE(HasOurTable(ns));
  EXPECT_TRUE(LeavesHelperNamespace(ns, "198.51.100.1", 1194));
  EXPECT_FALSE(LeavesHelperNamespace(ns, "10.9.0.66", 9));
  EXPECT_EQ(InHelperNamespace(ns, {"/usr/sbin/nft", "list", "table", "inet", "users"}), users);
}

// The lockdown is the machine's: it holds with no client, under a client's
// protection and after it, across the helper's crash (the next start puts
// it back before any client comes), until turned off.
TEST_F(HelperTest, TheLockdownHoldsWithoutClientsAndAcrossACrash) {
  auto lockdown = [&](const char* on) {
    helper::HelperClient client;
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return false;
    helper::Args args;
    args.lockdown = on;
    args.allow_lan = "yes";
    const auto answer = client.Call(helper::Op::kLockdownSet, kTimeoutMs, args);
    return answer && answer->ok && answer->result["made"].asBool();
  };
  SetUpHelperLink(helper_->pid());
  const pid_t member = ForkAsMember(60001, [&] { return lockdown("on") ? 0 : 1; });
  ASSERT_EQ(ExitCode(member), 0);
  EXPECT_FALSE(LeavesHelperNamespace(helper_->pid(), "198.51.100.1", 9));
  EXPECT_TRUE(LeavesHelperNamespace(helper_->pid(), "127.0.0.1", 9));
  {
    helper::HelperClient root;
    std::string error;
    ASSERT_TRUE(root.Connect(socket_, kTimeoutMs, &error)) << error;
    ASSERT_TRUE(root.Call(helper::Op::kProtectionSet, kTimeoutMs, ProtectionArgs("udp/1194/198.51.100.1")));
    EXPECT_TRUE(LeavesHelperNamespace(helper_->pid(), "198.51.100.1", 1194));
  }
  // The client gone: back to the lockdown, not to nothing.
  EXPECT_TRUE(WaitFor([&] { return !LeavesHelperNamespace(helper_->pid(), "198.51.100.1", 1194); }, 5000));

  helper_->Stop(SIGKILL);
  helper_.reset();
  StartHelper();
  SetUpHelperLink(helper_->pid());
  EXPECT_FALSE(LeavesHelperNamespace(helper_->pid(), "198.51.100.1", 9)) << OurTable(helper_->pid());
  ASSERT_TRUE(lockdown("off"));
  EXPECT_TRUE(LeavesHelperNamespace(helper_->pid(), "198.51.100.1", 9));
  EXPECT_FALSE(HasOurTable(helper_->pid()));
}

// The machine carries one user's tunnel, and a user one at a time; the
// engine runs only client profiles.
TEST_F(HelperTest, OneTunnelOfOneUserAndOnlyAClientProfile) {
  helper::HelperClient root;
  std::string error;
  ASSERT_TRUE(root.Connect(socket_, kTimeoutMs, &error)) << error;
  const std::string ca = "<ca>\n" + std::string(testing_support::kInlineCaPem) + "</ca>\n";
  struct Case {
    std::string config;
    std::string refusal;  // empty: started
  } cases[] = {
      {"tls-client\ndev tun\nproto udp\nport 22\nremote 10.251.9.9 1194\n" + ca, "not a client's"},
      {"tls-client\npull\ndev tun\nproto tcp-server\nport 22\nremote 10.251.9.9 1194\n" + ca, "proto tcp-server"},
      {"client\ndev tun\nroute 198.51.100.0 255.255.255.0 10.50.0.7\nremote 10.251.9.9 1194\n" + ca,
       "gateway 10.50.0.7"},
      {"tls-client\npull\ndev tun\nproto udp\nport 22\nroute 198.51.100.0 255.255.255.0\nremote 10.251.9.9 1194\n" + ca,
       ""},
  };
  for (const auto& c : cases) {
    helper::Args args;
    args.config = c.config;
    const auto answer = root.Call(helper::Op::kOpenVpnStart, kTimeoutMs, args);
    ASSERT_TRUE(answer);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer->ok) << answer->error;
      continue;
    }
    EXPECT_FALSE(answer->ok) << c.config;
    EXPECT_NE(answer->error.find(c.refusal), std::string::npos) << answer->error;
  }
  // The one that started is root's; nobody else starts one meanwhile, and
  // root no second one.
  helper::Args args;
  args.config = EngineConfig();
  auto again = root.Call(helper::Op::kOpenVpnStart, kTimeoutMs, args);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, helper::kOwnTunnelActive);
  const pid_t member = ForkAsMember(60001, [&] {
    helper::HelperClient client;
    std::string why;
    if (!client.Connect(socket_, kTimeoutMs, &why)) return 1;
    helper::Args config;
    config.config = EngineConfig();
    const auto start = client.Call(helper::Op::kOpenVpnStart, kTimeoutMs, config);
    if (!start || start->ok || start->error != helper::kOtherUsersTunnel) return 2;
    helper::Args dial;
    dial.entry = "corvex";
    dial.server = "10.251.9.9";
    const auto ikev2 = client.Call(helper::Op::kIkev2Dial, kTimeoutMs, dial);
    return ikev2 && !ikev2->ok && ikev2->error == helper::kOtherUsersTunnel ? 0 : 3;
  });
  EXPECT_EQ(ExitCode(member), 0);
}

// A dial's entry in the phone book goes with its tunnel: dials that fail
// (here no daemon answers) leave none behind.
TEST_F(HelperTest, DialsLeaveNoPhoneBookEntries) {
  helper::HelperClient root;
  std::string error;
  ASSERT_TRUE(root.Connect(socket_, kTimeoutMs, &error)) << error;
  const std::string book = dir_.path() + "/state/rasphone.json";
  for (int i = 0; i < 5; ++i) {
    helper::Args dial;
    dial.entry = "corvex" + std::to_string(i);
    dial.server = "10.251.9.9";
    const auto answer = root.Call(helper::Op::kIkev2Dial, kTimeoutMs, dial);
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : "no answer");
    EXPECT_TRUE(WaitFor([&] { return util::ReadFileText(book).find("corvex") == std::string::npos; }, 10000))
        << util::ReadFileText(book);
  }
}

// A member that floods requests without reading, holds thousands of
// connections or never says hello does not hold up another member, and the
// helper rests once the flood is over.
TEST_F(HelperTest, NoMemberHoldsUpAnother) {
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t flooder = fork();
  if (flooder == 0) {
    close(report[0]);
    close(go[1]);
    const rlimit many{4096, 4096};
    const gid_t groups[] = {kGroupId};
    if (setrlimit(RLIMIT_NOFILE, &many) != 0 || setgroups(1, groups) != 0 || setresgid(60001, 60001, 60001) != 0 ||
        setresuid(60001, 60001, 60001) != 0) {
      _exit(250);
    }
    auto connect_one = [&] {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socket_.c_str(), socket_.size());
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      return fd;
    };
    // One connection says hello and asks 20,000 times, reading nothing.
    const int asker = connect_one();
    std::string flood = sys::EncodeHelperFrame(helper::ClientHello());
    for (uint32_t id = 1; id <= 20000; ++id) {
      flood += sys::EncodeHelperFrame(helper::RequestMessage(id, helper::Op::kTunnelDeviceStatus));
    }
    size_t sent = 0;
    for (int tries = 0; sent < flood.size() && tries < 200; ++tries) {
      const ssize_t n = send(asker, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n <= 0) usleep(10 * 1000);
    }
    // And 2,000 more connections are held, saying nothing.
    for (int i = 0; i < 2000; ++i) connect_one();
    if (write(report[1], "k", 1) != 1) _exit(2);
    char byte;
    (void)!read(go[0], &byte, 1);
    _exit(0);
  }
  close(report[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(report[0], &byte, 1), 1);
  close(report[0]);

  // Another member's question is answered at once, again and again.
  int slowest[2];
  ASSERT_EQ(pipe(slowest), 0);
  const pid_t other = ForkAsMember(60003, [&] {
    int worst_ms = 0;
    for (int i = 0; i < 5; ++i) {
      const auto begin = std::chrono::steady_clock::now();
      helper::HelperClient client;
      std::string error;
      if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
      const auto status = client.Call(helper::Op::kTunnelDeviceStatus, kTimeoutMs);
      if (!status || !status->ok) return 2;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
      worst_ms = std::max(worst_ms, static_cast<int>(took.count()));
    }
    return write(slowest[1], &worst_ms, sizeof worst_ms) == sizeof worst_ms ? 0 : 3;
  });
  EXPECT_EQ(ExitCode(other), 0);
  int worst_ms = -1;
  ASSERT_EQ(read(slowest[0], &worst_ms, sizeof worst_ms), static_cast<ssize_t>(sizeof worst_ms));
  close(slowest[0]);
  close(slowest[1]);
  // Under a second, where the fault took tens of seconds: a bound on being
  // held up, not a speed target.
  EXPECT_LT(worst_ms, 900);

  close(go[1]);
  EXPECT_EQ(ExitCode(flooder), 0);
  // Once the flood is over the helper rests.
  auto cpu_ticks = [&] {
    const std::string stat = util::ReadFileText("/proc/" + std::to_string(helper_->pid()) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
  };
  usleep(500 * 1000);
  const long before = cpu_ticks();
  usleep(1000 * 1000);
  EXPECT_LT(cpu_ticks() - before, sysconf(_SC_CLK_TCK) / 10);  // under a tenth of a core
  const auto status = CallAsRoot(helper::Op::kTunnelDeviceStatus);
  EXPECT_TRUE(status && status->ok);
}

TEST_F(HelperTest, AnEngineConfigurationIsCheckedByTheHelper) {
  helper::HelperClient client;
  std::string error;
  ASSERT_TRUE(client.Connect(socket_, kTimeoutMs, &error)) << error;
  helper::Args args;
  args.config = EngineConfig() + "up /tmp/x.sh\n";
  auto answer = client.Call(helper::Op::kOpenVpnStart, kTimeoutMs, args);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->error.find("the profile sets \"up\""), std::string::npos) << answer->error;
  // Stopping what does not exist is refused, and the helper goes on.
  args = {};
  args.tunnel = 77;
  answer = client.Call(helper::Op::kOpenVpnStop, kTimeoutMs, args);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_TRUE(client.Call(helper::Op::kTunnelDeviceStatus, kTimeoutMs));
}

}  // namespace
