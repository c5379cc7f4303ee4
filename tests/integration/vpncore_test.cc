// The engine executable (our wrapper around the system OpenVPN) accepts the
// configuration file the engine writes and comes to the management channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ov/openvpn/ovpn_config.h"
#include "platform/sys/process.h"
#include "tests/test_support/inline_ca.h"
#include "tests/test_support/temp_dir.h"

namespace {

// Collects text until the hold notice has arrived, the other end closes, a read fails, or nothing
// comes for ms milliseconds. The limit counts from the latest piece of data, not from the call, so
// a talkative peer can keep it going longer than ms.
std::string ReadFor(int fd, int ms) {
  std::string text;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find(">HOLD:") != std::string::npos) break;
  }
  return text;
}

TEST(Vpncore, TakesTheEngineConfigurationAndWaitsForHoldRelease) {
  testing_support::ScopedTempDir temp;
  ov::ConfigInput in;
  in.template_text =
      std::string("client\ndev tun\nnobind\nauth-user-pass\nverb 3\n<ca>\n") + testing_support::kInlineCaPem + "</ca>";
  in.protocol = "udp";
  in.server_ip = "10.251.9.9";  // never contacted: the hold is not released
  in.server_port = 1194;
  in.obscure_key = "k1";
  in.extra_lines = {"cipher AES-128-GCM",        "--register-dns",   "--tap-sleep 1",
                    "--set-interface-metric 10", "--ping-exit 40",   "--ignore-remote-ping-rec-config",
                    "connect-retry-max 1",       "--ping-timer-rem", "crash-handle-report-ip 203.0.113.1"};
  const std::string config = temp.file("client.ovpn.tmp");
  std::string text;
  ASSERT_EQ(ov::RenderConfigText(in, &text), std::nullopt);
  ASSERT_TRUE(ov::WriteConfigFile(config, text));

  const std::string socket_path = temp.file("mgmt.sock");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the array is copied, and string::copy adds no terminator; the
  // zeroed addr supplies it.
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The engine connects to this socket as a client, so the socket has to be listening before the
  // process is spawned.
  ASSERT_EQ(listen(listener, 1), 0);
  int out_pipe[2];
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  sys::SpawnOptions options;
  options.stdout_fd = out_pipe[1];
  options.stderr_fd = out_pipe[1];
  pid_t pid = sys::SpawnProcess(ov::BuildArguments(CORVEX_DIST_DIR "/Driver32/vpncore", config, socket_path), options);
  // While this process holds a write end, reading the pipe would not reach end of file even after
  // the engine has gone.
  close(out_pipe[1]);
  ASSERT_GT(pid, 0);
  // Ends the process also when an assertion below fails.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) sys::TerminateProcess(pid, 1000);
    }
  } reaper{pid};

  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "vpncore never reached the management port: " << ReadFor(out_pipe[0], 500);
  int management = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(management, 0);
  const std::string greeting = ReadFor(management, 5000);
  EXPECT_NE(greeting.find(">HOLD:Waiting for hold release"), std::string::npos) << greeting;

  // Management commands are lines, so the newline is what makes the engine act on it.
  const std::string stop = "signal SIGTERM\n";
  ASSERT_EQ(write(management, stop.data(), stop.size()), static_cast<ssize_t>(stop.size()));
  const int status = sys::WaitProcess(pid);
  // The process has been waited for and its number may be given to another one; -1 keeps the
  // Reaper from signalling that.
  reaper.pid = -1;
  // Only the manner of ending counts here: the engine must exit by itself rather than be killed by
  // a signal, whatever its exit code.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  close(management);
  close(listener);
  close(out_pipe[0]);
}

}  // namespace
