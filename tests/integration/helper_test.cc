// corvexvpn-helper on a socket of the test's own, in a network namespace of
// its own (the tunnel devices it makes go with it), used by root and by
// users of and outside its group (setpriv: no accounts needed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "helper/helper_client.h"
#include "platform/sys/helper_wire.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::RunProgram;
using testing_support::WaitFor;

constexpr char kGroup[] = "60100";
constexpr gid_t kGroupId = 60100;
constexpr int kTimeoutMs = 20000;

class HelperTest : public testing::Test {
 protected:
  void SetUp() override {
    // The users below must reach the helper's folder inside it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    socket_ = dir_.path() + "/run/helper.sock";
    // Its own sysfs too: the adapter list it reads is its namespace's.
    helper_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/unshare", "--net", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "mount -t sysfs sysfs /sys && exec \"$0\" \"$@\"", std::string(CORVEX_DIST_DIR) + "/corvexvpn-helper",
        "--socket=" + socket_, std::string("--group=") + kGroup});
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

}  // namespace
