// The end-to-end tests run inside the client-side namespace of the e2e lab
// (made by tests/e2e/lab_e2e): the binary re-executes itself there through
// "ip netns exec", which also gives it that namespace's /sys/class/net.
// Listing the tests (at build time) needs no lab and stays outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !std::getenv("CORVEX_E2E_INSIDE")) {
    setenv("CORVEX_E2E_INSIDE", "1", 1);
    const char* ns = std::getenv("CORVEX_E2E_NS");
    std::vector<std::string> args = {"ip", "netns", "exec", ns ? ns : "corvex-e2e", "/proc/self/exe"};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) args[4].assign(self, static_cast<size_t>(n));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp("ip", raw.data());
    perror("ip netns exec");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
