#include "tests/test_support/private_system_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string BusConfig(const std::string& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
         socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";
}

size_t Count(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  size_t n = 0;
  // A prefix is enough: "inhibitor taken" also matches "inhibitor taken: sleep ...".
  for (std::string l; std::getline(lines, l);) n += l == line || l.rfind(line, 0) == 0;
  return n;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  // Daemons on the bus may run as users of their own (systemd-resolved does).
  chmod(dir_.path().c_str(), 0755);
  const std::string socket = dir_.file("system_bus_socket");
  std::ofstream(dir_.file("bus.conf")) << BusConfig(socket);
  daemon_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + dir_.file("bus.conf")});
  struct stat info {};
  // The socket file shows that the daemon is listening. Without it the constructor stops here,
  // with logind_ null and ready_ false.
  if (!WaitFor([&] { return stat(socket.c_str(), &info) == 0; }, 5000)) return;
  const std::string address = "unix:path=" + socket;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  logind_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{CORVEX_TEST_LOGIND, address, dir_.file("logind.log")});
  ready_ = WaitForStandIn("ready", 1, 5000);
}

PrivateSystemBus::~PrivateSystemBus() {
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (logind_) logind_->Stop(SIGTERM);
  if (daemon_) daemon_->Stop(SIGTERM);
}

std::string PrivateSystemBus::StandInLog() const {
  std::ifstream in(dir_.file("logind.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PrivateSystemBus::WaitForStandIn(const std::string& line, size_t count, int timeout_ms) const {
  // The count covers the whole log, not just lines added since the call: to await a second
  // "sleep", pass 2.
  return WaitFor([&] { return Count(StandInLog(), line) >= count; }, timeout_ms);
}

void PrivateSystemBus::Sleep() {
  if (logind_) kill(logind_->pid(), SIGUSR1);
}

void PrivateSystemBus::Wake() {
  if (logind_) kill(logind_->pid(), SIGUSR2);
}

}  // namespace testing_support
