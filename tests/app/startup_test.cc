// The client executable started for real from a private copy of the install
// tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/test_support/process_runner.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::InstallCopy;
using testing_support::RunProgram;
using testing_support::WaitFor;

bool LogHas(const InstallCopy& install, const std::string& text) {
  return install.ReadFile("vpn_corvex.log").find(text) != std::string::npos;
}

// Positions of |lines| in the log, which must appear in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t pos = 0;
  for (const auto& line : lines) {
    size_t found = log.find(line, pos);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    pos = found + line.size();
  }
}

TEST(Startup, StartsAndShutsDownInOrder) {
  InstallCopy install;
  install.WriteFile("data/corvex.cfg", R"({"window":{"channel":"web","lan":"ru","log":4}})");
  BackgroundProgram client({install.path("corvexvpn"), "--enable_logging", "--IP=10.9.8.7"});
  // The repair comes after the window's first frame, before the session.
  ASSERT_TRUE(WaitFor([&] { return LogHas(install, "Startup: leftovers of an earlier run repaired"); }, 20000));
  int status = client.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << std::hex << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = install.ReadFile("vpn_corvex.log");
  ExpectInOrder(log, {
                         "Startup: logging ready",
                         "Startup: switches read",
                         "Startup: updater configured",
                         "Startup: settings loaded",
                         "Startup: machine id and version known",
                         "Startup: language loaded",
                         "Startup: task workers running",
                         "Startup: named threads running",
                         "Startup: account service started",
                         "Startup: runner initialised",
                         "Startup: launch event queued, application record filled",
                         "Startup: main window shown",
                         "Startup: leftovers of an earlier run repaired",
                         "Quit requested",
                         "Shutdown: loop ended",
                         "Shutdown: task workers stopped",
                         "Shutdown: thread clean-up done",
                         "Shutdown: named threads stopped",
                         "Shutdown: settings saved",
                         "Shutdown: libraries released",
                     });
  EXPECT_NE(log.find("g_test_protocol_ip10.9.8.7"), std::string::npos);
  // The settings went through a load and a save unchanged.
  EXPECT_EQ(install.ReadFile("data/corvex.cfg"),
            "{\"window\":{\"allow_lan\":true,\"auto_connect\":false,\"auto_reconnect\":true,\"channel\":\"web\","
            "\"dns_servers\":[],\"lan\":\"ru\",\"last_location\":\"\",\"launch_at_login\":false,\"log\":4,"
            "\"protection\":\"on_drop\"}}\n");
}

// With no display to show the window on, the client says what to do
// instead and ends with its own code, through the orderly shutdown (its
// start-up tasks were still calling into the services it tears down).
TEST(Startup, WithoutADisplayItSaysSoAndEndsInOrder) {
  InstallCopy install;
  const auto result = RunProgram({"/usr/bin/env", "-u", "DISPLAY", install.path("corvexvpn"), "--enable_logging"});
  ASSERT_TRUE(WIFEXITED(result.status)) << "ended by signal " << WTERMSIG(result.status) << "\n" << result.err;
  EXPECT_EQ(WEXITSTATUS(result.status), 5);
  EXPECT_NE(result.err.find("cannot show the window (no display?); corvexvpn --headless runs in a terminal"),
            std::string::npos)
      << result.err;
  ExpectInOrder(install.ReadFile("vpn_corvex.log"),
                {"Startup: task workers running", "Shutdown: task workers stopped", "Shutdown: libraries released"});
}

TEST(Startup, QuietByDefaultAndReplacesTheOldLog) {
  InstallCopy install;
  install.WriteFile("vpn_corvex.log", "old run\n");
  BackgroundProgram client({install.path("corvexvpn")});
  ASSERT_TRUE(WaitFor([&] { return install.Exists("data/corvex.cfg") || !LogHas(install, "old run"); }, 20000));
  int status = client.Stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(LogHas(install, "old run"));
  EXPECT_FALSE(LogHas(install, "Startup:"));  // information lines are off
  EXPECT_EQ(install.ReadFile("data/corvex.cfg"),
            "{\"window\":{\"allow_lan\":true,\"auto_connect\":false,\"auto_reconnect\":true,\"channel\":\"\","
            "\"dns_servers\":[],\"lan\":\"\",\"last_location\":\"\",\"launch_at_login\":false,\"log\":-1,"
            "\"protection\":\"on_drop\"}}\n");
}

TEST(Startup, SecondStartHandsOverAndStartsNothing) {
  InstallCopy install;
  BackgroundProgram first({install.path("corvexvpn"), "--enable_logging"});
  ASSERT_TRUE(WaitFor([&] { return LogHas(install, "Startup: main window shown"); }, 20000));

  auto second = RunProgram({install.path("corvexvpn"), "--enable_logging"});
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 0);
  EXPECT_NE(second.err.find("handed over to the running instance"), std::string::npos) << second.err;
  for (const char* not_started : {"updater configured", "settings loaded", "task workers"}) {
    EXPECT_EQ(second.err.find(not_started), std::string::npos) << not_started;
  }
  // The first instance was asked to restore its window and kept its log.
  EXPECT_TRUE(WaitFor([&] { return LogHas(install, "Another start asked to restore the window"); }, 5000));
  EXPECT_TRUE(LogHas(install, "Startup: logging ready"));

  // A terminal start has nothing to hand over to: it says so and fails.
  auto headless = RunProgram({install.path("corvexvpn"), "--headless"});
  ASSERT_TRUE(WIFEXITED(headless.status));
  EXPECT_NE(WEXITSTATUS(headless.status), 0);
  EXPECT_NE(headless.err.find("another CorvexVPN client is running"), std::string::npos) << headless.err;
  int status = first.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The crash switches fault on purpose: a sanitizer in the build lets the
// fault happen (and the crash module see it) instead of reporting it.
void LetTheFaultHappen() {
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":handle_segv=0").c_str(), 1);
}

TEST(Startup, CrashTestAnywhereCrashesAtOnce) {
  LetTheFaultHappen();
  InstallCopy install;
  auto result = RunProgram({install.path("corvexvpn"), "--listName=x--crash-testy"});
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  EXPECT_FALSE(install.Exists("vpn_corvex.log"));  // before logging starts
}

TEST(Startup, CrashModuleGetsItsTwoCalls) {
  LetTheFaultHappen();
  InstallCopy install;
  ASSERT_EQ(std::system(("cp " CORVEX_TEST_BIN_DIR "/probe/breakpad.so " + install.dir()).c_str()), 0);
  const std::string record = install.path("probe.log");
  setenv("CORVEX_BREAKPAD_PROBE_LOG", record.c_str(), 1);
  auto result = RunProgram({install.path("corvexvpn"), "--crash-test"});
  unsetenv("CORVEX_BREAKPAD_PROBE_LOG");
  EXPECT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(install.ReadFile("probe.log"),
            "SetExtraData process_type=vpn_win_services\n"
            "ExceptionMonitorW " +
                install.path("corvexvpn") + " --crash-test\n");
}

}  // namespace

namespace {

// group/key=value of every key in a GSettings keyfile.
std::map<std::string, std::string> KeyfileValues(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      values[group + "/" + line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return values;
}

// A run killed while connected over V2Ray left the proxy pointing at its core
// and the files of its attempt: the next start puts the user's proxy back and
// removes the files.
TEST(Startup, RepairsWhatAKilledRunLeft) {
  InstallCopy install;
  const std::vector<std::pair<std::string, std::string>> env = {{"GSETTINGS_BACKEND", "keyfile"},
                                                                {"XDG_CONFIG_HOME", install.path("config")},
                                                                {"CORVEX_STATE_DIR", install.path("state")},
                                                                {"CORVEX_RUN_DIR", install.path("run")}};
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  const std::string keyfile = install.path("config/glib-2.0/settings/keyfile");
  install.WriteFile("config/glib-2.0/settings/keyfile",
                    "[system/proxy]\nmode='manual'\nignore-hosts=['*.corp.example']\n\n"
                    "[system/proxy/http]\nhost='proxy.corp.example'\nport=3128\n\n"
                    "[system/proxy/https]\nhost='secure.corp.example'\nport=8443\n");
  const auto users = KeyfileValues(keyfile);
  // What the killed run did: our proxy set (the user's recorded), and an
  // attempt's files in the folder of a process that is gone.
  install.WriteFile("state/proxy.json",
                    "{\"saved\": {\"mode\": \"manual\", \"ignore_hosts\": [\"*.corp.example\"], "
                    "\"http\": {\"host\": \"proxy.corp.example\", \"port\": 3128}, "
                    "\"https\": {\"host\": \"secure.corp.example\", \"port\": 8443}}}\n");
  install.WriteFile("config/glib-2.0/settings/keyfile",
                    "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n"
                    "[system/proxy/http]\nhost='127.0.0.1'\nport=8892\n\n"
                    "[system/proxy/https]\nhost='127.0.0.1'\nport=8892\n");
  install.WriteFile("run/client-4194304/ovpn-1/client.ovpn.tmp", "client\r\n");

  BackgroundProgram client({install.path("corvexvpn"), "--enable_logging"});
  // Right after the window's first frame.
  ASSERT_TRUE(WaitFor([&] { return LogHas(install, "Startup: leftovers of an earlier run repaired"); }, 20000));
  client.Stop(SIGTERM);
  for (const auto& [name, value] : env) unsetenv(name.c_str());

  EXPECT_EQ(KeyfileValues(keyfile), users);
  EXPECT_FALSE(install.Exists("run/client-4194304"));
}

}  // namespace
