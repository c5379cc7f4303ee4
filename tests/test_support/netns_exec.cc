/*
 * Restarts the calling program inside the lab's network namespace by replacing the process with
 * "ip netns exec", and prepares the environment that survives into the new run.
 */
#include "tests/test_support/netns_exec.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

bool RunInsideLabNamespace(char** argv) {
  if (std::getenv("CORVEX_E2E_INSIDE")) return true;
  // Set before the exec, so the second run sees it and returns true instead of restarting again.
  setenv("CORVEX_E2E_INSIDE", "1", 1);
  const char* ns = std::getenv("CORVEX_E2E_NS");
  std::vector<std::string> args = {"ip", "netns", "exec", ns ? ns : "corvex-e2e"};
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the length has to come from n.
  args.emplace_back(n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0]);
  for (int i = 1; argv[i]; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  // Returns only on failure; on success the program starts over from main.
  execvp("ip", raw.data());
  std::perror("ip netns exec");
  return false;
}

std::string EnterLabAsBench(char** argv, const char* lab_state) {
  // The last argument 0 keeps a value the caller already set; the settings passed 1 are forced.
  setenv("CORVEX_LAB_STATE", lab_state, 0);
  const std::string state = std::getenv("CORVEX_LAB_STATE");
  setenv("CORVEX_STATE_DIR", (state + "/client-state").c_str(), 0);
  // Never the desktop's own settings.
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  setenv("XDG_CONFIG_HOME", (state + "/bench-xdg").c_str(), 1);
  return RunInsideLabNamespace(argv) ? state : std::string();
}

}  // namespace testing_support
