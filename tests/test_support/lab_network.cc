#include "tests/test_support/lab_network.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys/net_guard.h"
#include "platform/sys/packet_filter.h"
#include "platform/sys/state_store.h"
#include "tests/test_support/process_runner.h"

namespace testing_support {

std::string ResolverFile() {
  std::ifstream in("/etc/resolv.conf");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ResolveProbe() {
  const RunResult r = RunProgram({"/usr/bin/getent", "ahostsv4", kProbeName});
  return r.status == 0 ? r.out.substr(0, r.out.find(' ')) : std::string();
}

int ProbeQueries(int n) {
  std::ifstream log(std::string(std::getenv("CORVEX_LAB_STATE")) + "/nodes/n" + std::to_string(n) + "-dns.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(std::string("] ") + kProbeName) != std::string::npos && line.find("query[") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

bool Reachable(const std::string& address) {
  return RunProgram({"/bin/ping", "-n", "-c", "1", "-W", "1", address}).status == 0;
}

std::string NetworkLeftovers() {
  std::string left = sys::packet_filter::Show();
  if (std::filesystem::exists(sys::StateDirectory() + "/" + sys::NetGuard::kStateFile)) {
    left += "the record " + std::string(sys::NetGuard::kStateFile) + " is left\n";
  }
  return left;
}

}  // namespace testing_support
