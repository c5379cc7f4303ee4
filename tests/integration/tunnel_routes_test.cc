// Routes a VPN server pushed through its tunnel device, taken away where
// they would capture the local network or the server itself, with the real
// "ip" in a network namespace of the test's own (a veth end stands for the
// tunnel device).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/sys/process.h"
#include "platform/sys/tunnel_routes.h"

namespace {

std::string Ip(const std::string& args) {
  std::vector<std::string> argv = {"/usr/sbin/ip"};
  std::string word;
  for (char c : args + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      argv.push_back(word);
      word.clear();
    }
  }
  std::string output;
  sys::RunProgram(argv, std::string(), &output);
  return output;
}

TEST(TunnelRoutes, WhatWouldCaptureTheLocalNetworkOrTheServerIsTakenAway) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(10);
    for (const char* setup : {"link set lo up", "link add e0 type veth peer name t0", "addr add 192.168.1.5/24 dev e0",
                              "addr add 10.8.0.2/24 dev t0", "link set e0 up", "link set t0 up",
                              "route add default via 192.168.1.1", "route add 192.168.1.0/24 via 10.8.0.1 metric 5",
                              "route add 192.168.1.77/32 via 10.8.0.1", "route add 10.20.0.0/16 via 10.8.0.1",
                              "route add 203.0.113.0/24 via 10.8.0.1", "route add 0.0.0.0/1 via 10.8.0.1"}) {
      Ip(setup);
    }
    const int removed = sys::tunnel_routes::RemoveOffending("t0", {"203.0.113.9"});
    const std::string left = Ip("-4 route show dev t0");
    const bool kept = left.find("10.20.0.0/16") != std::string::npos && left.find("0.0.0.0/1") != std::string::npos &&
                      left.find("10.8.0.0/24") != std::string::npos;
    const bool gone = left.find("192.168.1.") == std::string::npos && left.find("203.0.113.") == std::string::npos;
    const bool lan = Ip("-4 route get 192.168.1.77").find("dev e0") != std::string::npos;
    _exit(removed == 3 && kept && gone && lan ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
