// corvexvpn-helper on a socket of the test's own, in a network namespace of
// its own (the tunnel devices it makes go with it), used by root and by
// users of and outside its group (setpriv: no accounts needed).
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "helper/helper_client.h"
#include "platform/sys/helper_wire.h"
#include "tests/test_support/inline_ca.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"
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
  return "client\ndev tun\nnobind\nauth-user-pass\nverb 3\n<ca>\n" + util::ToNarrow(testing_support::kInlineCaPem) +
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
    // Its own sysfs too: the adapter list it reads is its namespace's.
    helper_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/env", "CORVEX_STATE_DIR=" + dir_.path() + "/state", "/usr/bin/unshare", "--net", "--mount",
        "--propagation", "private", "/bin/sh", "-c",
        "mount -t sysfs sysfs /sys && exec \"$0\" \"$@\"", std::string(CORVEX_DIST_DIR) + "/corvexvpn-helper",
        "--socket=" + socket_, std::string("--group=") + kGroup, "--grace-ms=" + std::to_string(kGraceMs)});
    ASSERT_TRUE(WaitFor([&] { return access(socket_.c_str(), F_OK) == 0; }, 5000));
  }
  void TearDown() override {
    if (helper_) helper_->Stop(SIGTERM);
  }
  // corvexdata's helper call as |uid| with the supplementary |groups|.
  testing_support::RunResult CallAs(const std::string& uid, const std::string& groups, const std::string& op) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid};
    argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
    for (const std::string& a : {std::string(CORVEX_DIST_DIR) + "/corvexdata", std::string("helper"), op,
                                 std::string("--socket"), socket_}) {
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
  struct stat folder {}, sock {};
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
  member = RunProgram({"/usr/bin/setpriv", "--reuid=60003", std::string("--regid=") + kGroup, "--clear-groups",
                       std::string(CORVEX_DIST_DIR) + "/corvexdata", "helper", "tunnel_device.status", "--socket",
                       socket_});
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
  EXPECT_NE(SendRaw(sys::EncodeHelperFrame(helper::RequestMessage(1, helper::Op::kEndStrayEngines)))
                .find("hello first"),
            std::string::npos);
  EXPECT_NE(SendRaw(sys::EncodeHelperFrame(R"({"type":"hello","version":2})")).find("unsupported protocol version"),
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
    client.SetHandlers([&](const helper::Event&, std::vector<int> fds) {
      for (int fd : fds) close(fd);
      ++events;
    }, [] {});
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

// The routes of the helper's namespace that the drop block made.
std::string BlockRoutes(pid_t helper) {
  return RunProgram({"/usr/bin/nsenter", "--net=/proc/" + std::to_string(helper) + "/ns/net", "/usr/sbin/ip", "route",
                     "show", "proto", "93", "table", "all"})
      .out;
}

TEST_F(HelperTest, NetworkChangesAreOneClientsAndGoWithIt) {
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = ForkAsMember(60001, [&] {
    close(report[0]);
    close(go[1]);
    helper::HelperClient client;
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
    helper::Args args;
    args.servers = "10.8.1.1";
    args.ipv6 = "no";
    // Settings come with a tunnel of the caller's; it has none.
    const auto apply = client.Call(helper::Op::kNetworkApply, kTimeoutMs, args);
    if (!apply || apply->ok || apply->error.find("no tunnel") == std::string::npos) return 2;
    helper::Args block;
    block.servers = "10.77.1.2";
    const auto set = client.Call(helper::Op::kBlockSet, kTimeoutMs, block);
    if (!set || !set->ok) return 3;
    if (write(report[1], "k", 1) != 1) return 4;
    char byte;
    (void)!read(go[0], &byte, 1);
    return 0;  // the connection drops with the process
  });
  close(report[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(report[0], &byte, 1), 1);
  close(report[0]);
  EXPECT_NE(BlockRoutes(helper_->pid()).find("blackhole 0.0.0.0/1"), std::string::npos);

  const pid_t other = ForkAsMember(60003, [&] {
    helper::HelperClient client;
    std::string error;
    if (!client.Connect(socket_, kTimeoutMs, &error)) return 1;
    helper::Args block;
    block.servers = "10.77.3.2";
    const auto set = client.Call(helper::Op::kBlockSet, kTimeoutMs, block);
    if (!set || set->ok || set->error.find("another user") == std::string::npos) return 2;
    const auto lift = client.Call(helper::Op::kBlockLift, kTimeoutMs);  // not this user's to lift
    return lift && lift->ok ? 0 : 3;
  });
  EXPECT_EQ(ExitCode(other), 0);
  EXPECT_NE(BlockRoutes(helper_->pid()), "");

  close(go[1]);
  EXPECT_EQ(ExitCode(holder), 0);
  EXPECT_TRUE(WaitFor([&] { return BlockRoutes(helper_->pid()).empty(); }, 5000)) << BlockRoutes(helper_->pid());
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
