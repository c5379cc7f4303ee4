// The OpenVPN engine with real child processes: the system OpenVPN through
// Driver32/vpncore, and stand-ins for an executable that fails at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ov/openvpn/openvpnmanager.h"
#include "platform/base/message_loop.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace {

struct Observer : ClientCb {
  std::vector<int> states;
  void OnStateChanged(VpnManager*, int, int new_state) override { states.push_back(new_state); }
  void OnByteCount(int64_t, int64_t) override {}
};

const wchar_t kTemplate[] =
    L"client\ndev tun\nnobind\nauth-user-pass\nca /etc/ssl/certs/ca-certificates.crt\nverb 3\n";

class OpenVpnEngine : public testing::Test {
 protected:
  OpenVpnEngine() {
    std::filesystem::create_directories(dir_.path() + "/Driver32");
    setenv("CORVEX_STATE_DIR", (dir_.path() + "/state").c_str(), 1);
  }
  ~OpenVpnEngine() override { unsetenv("CORVEX_STATE_DIR"); }

  // Driver32/vpncore: the client's real one, or a script of the test's.
  void UseRealEngine() {
    std::filesystem::create_symlink(std::string(CORVEX_DIST_DIR) + "/Driver32/vpncore",
                                    dir_.path() + "/Driver32/vpncore");
  }
  void UseScript(const std::string& body) {
    const std::string path = dir_.path() + "/Driver32/vpncore";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::unique_ptr<OpenVPNManager> MakeEngine() {
    auto engine = std::make_unique<OpenVPNManager>(dir_.path());
    engine->SetObserver(&observer_);
    return engine;
  }

  template <typename Pred>
  bool RunUntil(Pred done, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms && !done(); waited += 10) {
      loop_.RunUntilIdle();
      usleep(10 * 1000);
    }
    return done();
  }

  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  testing_support::ScopedTempDir dir_;
  Observer observer_;
};

TEST_F(OpenVpnEngine, AnExecutableThatExitsAtOnceFailsTheAttemptWithoutWaiting) {
  UseScript("echo 'Options error: no such option' ; exit 1");
  auto engine = MakeEngine();
  engine->SetTemplate(kTemplate);
  ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "udp", "u", "p"));
  EXPECT_TRUE(RunUntil([&] { return engine->state() == kVpnConnectFailed; }, 3000));
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 3}));
  EXPECT_EQ(engine->process(), -1);  // reaped
}

TEST_F(OpenVpnEngine, RefusesWhatCannotBeRunSafely) {
  UseScript("exec sleep 30");
  struct Case {
    const char* what;
    std::wstring template_text;
    std::wstring extra_line;
    std::string password;
    int state;
  } cases[] = {
      {"empty template: not written, the controller's budget decides", L"", L"", "p", kVpnConnecting},
      {"a template that runs a script", std::wstring(kTemplate) + L"up /tmp/x.sh\n", L"", "p", kVpnConnectFailed},
      {"a downloaded cipher line that loads a plugin", kTemplate, L"plugin /tmp/evil.so", "p", kVpnConnectFailed},
      {"a password with a line end", kTemplate, L"", "p\nsignal SIGTERM", kVpnConnectFailed},
  };
  for (const auto& c : cases) {
    observer_.states.clear();
    auto engine = MakeEngine();
    engine->SetTemplate(c.template_text);
    if (!c.extra_line.empty()) engine->AddExtraLine(c.extra_line);
    EXPECT_FALSE(engine->Connect("10.251.9.9", 1194, "udp", "u", c.password)) << c.what;
    EXPECT_EQ(engine->state(), c.state) << c.what;
    EXPECT_EQ(engine->process(), -1) << c.what;
  }
}

TEST_F(OpenVpnEngine, GeneratesCredentialsOnlyWhenBothAreEmpty) {
  UseScript("exec sleep 30");
  auto engine = MakeEngine();
  engine->SetTemplate(kTemplate);
  ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "tcp", "", ""));
  EXPECT_EQ(engine->user().size(), 20u);
  EXPECT_EQ(engine->user()[0], 't');
  auto second = MakeEngine();
  second->SetTemplate(kTemplate);
  ASSERT_TRUE(second->Connect("10.251.9.9", 1194, "tcp", "x", ""));
  EXPECT_EQ(second->user(), "x");
  second->Disconnect(true);
  EXPECT_EQ(second->state(), kVpnDisconnected);
}

// Any local program can reach the management port; only the engine's own
// child is let in.
TEST_F(OpenVpnEngine, ManagementChannelIsOnlyForItsOwnChild) {
  UseRealEngine();
  auto engine = MakeEngine();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int intruder = -1;
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        if (intruder >= 0) close(intruder);
        intruder = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_port = htons(engine->management_port());
        return connect(intruder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      },
      2000));
  pollfd p{intruder, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  char byte;
  EXPECT_EQ(recv(intruder, &byte, 1, 0), 0);  // closed without a word
  close(intruder);

  engine->SetTemplate(kTemplate);
  ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "udp", "u", "p"));
  EXPECT_TRUE(RunUntil([&] { return engine->Send("state"); }, 5000));
  engine->Disconnect(true);
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(engine->process(), -1);
}

}  // namespace
