// The OpenVPN engine with real child processes: the system OpenVPN through
// Driver32/vpncore, and stand-ins for an executable that fails at once.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ov/openvpn/openvpnmanager.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/sys/run_dir.h"
#include "tests/test_support/inline_ca.h"
#include "tests/test_support/process_runner.h"
#include "tests/test_support/temp_dir.h"

namespace {

// Runs OpenVPNManager against real child processes started from Driver32/vpncore in a temporary
// install tree, and checks the states it reports, the files it leaves and who can reach its
// management socket. The fixture redirects the state and run directories through the environment,
// so a script or a link to the real program must be in place before Connect. Engines made by the
// fixture share one in-process PrivilegedOps and one observer, which keeps the new states in
// order. While a test waits for a child to make progress it pumps the message loop through
// RunUntil.
struct Observer : ClientCb {
  std::vector<int> states;
  void OnStateChanged(VpnManager*, int, int new_state) override { states.push_back(new_state); }
  void OnByteCount(int64_t, int64_t) override {}
};

// The closing tag ends its line, so a test can append a directive such as "up /tmp/x.sh" and have
// it stand on a line of its own.
const std::string kTemplate =
    std::string("client\ndev tun\nnobind\nauth-user-pass\nverb 3\n<ca>\n") + testing_support::kInlineCaPem + "</ca>\n";

class OpenVpnEngine : public testing::Test {
 protected:
  OpenVpnEngine() {
    std::filesystem::create_directories(dir_.path() + "/Driver32");
    // Must be set before MakeEngine asks for ProcessRunDirectory. The final 1 replaces a value
    // inherited from the environment.
    setenv("CORVEX_STATE_DIR", (dir_.path() + "/state").c_str(), 1);
    setenv("CORVEX_RUN_DIR", (dir_.path() + "/run").c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests in this binary would otherwise
  // inherit paths into this test's directory.
  ~OpenVpnEngine() override {
    unsetenv("CORVEX_STATE_DIR");
    unsetenv("CORVEX_RUN_DIR");
  }

  // Driver32/vpncore: the client's real one, or a script of the test's.
  void UseRealEngine() {
    std::filesystem::create_symlink(std::string(CORVEX_DIST_DIR) + "/Driver32/vpncore",
                                    dir_.path() + "/Driver32/vpncore");
  }
  void UseScript(const std::string& body) {
    const std::string path = dir_.path() + "/Driver32/vpncore";
    // The temporary stream is closed at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::unique_ptr<OpenVPNManager> MakeEngine() {
    // Made on first use and then shared. Engines keep the raw pointer, so they have to be gone
    // before the fixture is; the tests hold them as locals for that reason.
    if (!ops_) ops_ = MakeInProcessOps(dir_.path(), sys::ProcessRunDirectory());
    auto engine = std::make_unique<OpenVPNManager>(ops_.get());
    engine->SetObserver(&observer_);
    return engine;
  }

  // The folder of this process's one running engine.
  std::string EngineFolder() const {
    // The folder carries the process id: pid 4321 gives run/client-4321. Directory order is
    // unspecified, so the first entry means something only while one engine folder exists. An
    // empty process folder gives an empty string.
    const std::string process_folder = dir_.path() + "/run/client-" + std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator(process_folder)) return entry.path();
    return std::string();
  }

  template <typename Pred>
  bool RunUntil(Pred done, int timeout_ms) {
    // The timeout counts the sleeps, not the time spent in loop tasks: 3000 allows at most 300
    // rounds of 10 ms.
    for (int waited = 0; waited < timeout_ms && !done(); waited += 10) {
      loop_.RunUntilIdle();
      usleep(10 * 1000);
    }
    // Asked once more, so a condition met during the last round still counts.
    return done();
  }

  // Declared first and therefore destroyed last, after the ops and the observer.
  base::MessageLoop loop_{base::MessageLoop::Type::kUI};
  testing_support::ScopedTempDir dir_;
  Observer observer_;
  std::unique_ptr<PrivilegedOps> ops_;
};

TEST_F(OpenVpnEngine, AnExecutableThatExitsAtOnceFailsTheAttemptWithoutWaiting) {
  UseScript("echo 'Options error: no such option' ; exit 1");
  auto engine = MakeEngine();
  engine->SetTemplate(kTemplate);
  // Connect succeeds because the process could be started; its early exit is noticed later, while
  // the loop runs.
  ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "udp", "u", "p"));
  EXPECT_TRUE(RunUntil([&] { return engine->state() == kVpnConnectFailed; }, 3000));
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 3}));
  EXPECT_EQ(engine->process(), -1);  // reaped
}

TEST_F(OpenVpnEngine, RefusesWhatCannotBeRunSafely) {
  UseScript("exec sleep 30");
  struct Case {
    const char* what;
    std::string template_text;
    std::string extra_line;
    std::string password;
    int state;
  } cases[] = {
      {"empty template: not written, the controller's budget decides", "", "", "p", kVpnConnecting},
      {"a template that runs a script", std::string(kTemplate) + "up /tmp/x.sh\n", "", "p", kVpnConnectFailed},
      {"a downloaded cipher line that loads a plugin", kTemplate, "plugin /tmp/evil.so", "p", kVpnConnectFailed},
      {"a quoted up", kTemplate + "\"up\" /tmp/x.sh\n", "", "p", kVpnConnectFailed},
      {"a password with a line end", kTemplate, "", "p\nsignal SIGTERM", kVpnConnectFailed},
  };
  const std::string log = dir_.path() + "/vpn_corvex.log";
  logging::InitLogging(log, logging::LOG_WARNING);
  for (const auto& c : cases) {
    observer_.states.clear();
    // A new engine for each case, so that an extra line added for one does not reach the next.
    auto engine = MakeEngine();
    engine->SetTemplate(c.template_text);
    if (!c.extra_line.empty()) engine->AddExtraLine(c.extra_line);
    EXPECT_FALSE(engine->Connect("10.251.9.9", 1194, "udp", "u", c.password)) << c.what;
    EXPECT_EQ(engine->state(), c.state) << c.what;
    // The refusal comes before any process is started, so there is no child to end here.
    EXPECT_EQ(engine->process(), -1) << c.what;
  }
  // Closed before reading, so that the warnings are in the file when it is searched.
  logging::CloseLogFile();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("the profile sets \"up\""), std::string::npos) << text;
  EXPECT_NE(text.find("the profile sets \"plugin\""), std::string::npos) << text;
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
  // A user name alone is enough to keep the given pair: "x" stays although the password is empty.
  ASSERT_TRUE(second->Connect("10.251.9.9", 1194, "tcp", "x", ""));
  EXPECT_EQ(second->user(), "x");
  second->Disconnect(true);
  EXPECT_EQ(second->state(), kVpnDisconnected);
}

// Outcome of connecting to |path| as the unprivileged user "nobody", in a
// child process: 0 when connected, else the errno.
int ConnectAsNobody(const std::string& path) {
  // Dropping root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t pid = fork();
  if (pid == 0) {
    // Groups first, user last: once the user id is no longer root, the process may not change its
    // groups. The exit codes 250 and 251 lie above the errno values of Linux, so they cannot be
    // mistaken for one.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(250);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // string::copy writes no terminator; the zeroed address and the limit of one less than its
    // size provide it.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // _exit leaves the child without running the exit handlers and stream flushes copied from the
    // test process.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) _exit(0);
    // Nor may it put a socket of its own in the channel's place.
    if (unlink(path.c_str()) == 0) _exit(251);
    _exit(errno);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only the engine's own child is let into the management channel; another
// user cannot even reach it.
TEST_F(OpenVpnEngine, ManagementChannelIsOnlyForItsOwnChild) {
  // Only the run directory itself stands between another user and the socket.
  chmod(dir_.path().c_str(), 0755);
  {
    // An engine that never connects: the channel waits for it alone.
    UseScript("exec sleep 30");
    auto engine = MakeEngine();
    engine->SetTemplate(kTemplate);
    ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "udp", "u", "p"));
    const std::string path = EngineFolder() + "/mgmt.sock";
    struct stat st {};
    ASSERT_EQ(stat((dir_.path() + "/run").c_str(), &st), 0);
    // Mode 0700 denies other users the search of this directory, so any path below it gives them
    // EACCES, whatever the mode of the socket.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ConnectAsNobody(path), EACCES);

    // The same user, but not the child: closed without a word.
    const int intruder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(intruder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    pollfd p{intruder, POLLIN, 0};
    // The loop is not pumped here, so the close has to come without it. A closed peer makes the
    // socket readable, and recv then returns 0; the time limit keeps a missing close from hanging
    // the test.
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char byte;
    EXPECT_EQ(recv(intruder, &byte, 1, 0), 0);
    close(intruder);
    engine->Disconnect(true);
  }
  // The link cannot be created while the script still has its name.
  std::filesystem::remove(dir_.path() + "/Driver32/vpncore");
  UseRealEngine();
  observer_.states.clear();
  auto engine = MakeEngine();
  engine->SetTemplate(kTemplate);
  ASSERT_TRUE(engine->Connect("10.251.9.9", 1194, "udp", "u", "p"));
  // It starts once the first one has ended.
  ASSERT_TRUE(RunUntil([&] { return !EngineFolder().empty(); }, 5000));
  const std::string folder = EngineFolder();
  EXPECT_EQ(ConnectAsNobody(folder + "/mgmt.sock"), EACCES);
  // Send is retried until it reports success, because the child first has to start and connect to
  // the channel.
  EXPECT_TRUE(RunUntil([&] { return engine->Send("state"); }, 5000));
  struct stat st {};
  ASSERT_EQ(stat((folder + "/client.ovpn.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  engine->Disconnect(true);
  EXPECT_EQ(observer_.states, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(engine->process(), -1);
  EXPECT_FALSE(std::filesystem::exists(folder));  // the configuration with it, at disconnect
}

// The state letter follows the program name in parentheses, and that name may itself hold a
// parenthesis: in "7 (a) b) S 1" the last one leads to S. A zombie counts as ended, and so does a
// process whose stat file is gone.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// A client killed outright while connecting leaves no engine running, and the
// next start removes the files of its attempt.
TEST_F(OpenVpnEngine, AKilledClientLeavesNoEngineAndItsFilesGoAtTheNextStart) {
  UseRealEngine();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t client = fork();
  if (client == 0) {
    // The child builds its own loop and ops after the fork, so its run folder is named by its own
    // pid, where the parent looks for it.
    base::MessageLoop loop(base::MessageLoop::Type::kUI);
    const auto ops = MakeInProcessOps(dir_.path(), sys::ProcessRunDirectory());
    OpenVPNManager engine(ops.get());
    engine.SetTemplate(kTemplate);
    // A failed Connect is reported as -1, so the parent fails its check instead of waiting in
    // read.
    const pid_t engine_pid = engine.Connect("10.251.9.9", 1194, "udp", "u", "p") ? engine.process() : -1;
    (void)!write(report[1], &engine_pid, sizeof engine_pid);
    // The child must not return into the test framework; it stays here with its engine alive until
    // it is killed.
    for (;;) pause();
  }
  // With the parent's write end closed, read sees the end of the pipe if the child dies before it
  // reports.
  close(report[1]);
  pid_t engine_pid = -1;
  ASSERT_EQ(read(report[0], &engine_pid, sizeof engine_pid), static_cast<ssize_t>(sizeof engine_pid));
  close(report[0]);
  ASSERT_GT(engine_pid, 0);
  const std::string folder = dir_.path() + "/run/client-" + std::to_string(client);
  int configs = 0;
  for (const auto& engine_folder : std::filesystem::directory_iterator(folder)) {
    configs += std::filesystem::exists(engine_folder.path() / "client.ovpn.tmp");
  }
  EXPECT_EQ(configs, 1);
  EXPECT_TRUE(Running(engine_pid));

  // SIGKILL cannot be caught, so no destructor or handler of the client gets to clean up.
  kill(client, SIGKILL);
  // Reaping frees the pid; as a zombie the client would still exist under it when stale files are
  // looked for.
  waitpid(client, nullptr, 0);
  EXPECT_TRUE(testing_support::WaitFor([&] { return !Running(engine_pid); }, 5000));
  // Keeps a failed test from leaving an engine behind.
  if (Running(engine_pid)) kill(engine_pid, SIGKILL);

  EXPECT_EQ(sys::RemoveStaleRunFiles(), 1);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
