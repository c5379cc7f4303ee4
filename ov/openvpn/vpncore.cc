// The client's OpenVPN engine executable: the system OpenVPN, told to ignore
// the directives that only the client's own OpenVPN build knows. The names
// must come before the configuration file, so they are arguments here; every
// argument the engine gives is passed through unchanged. The tunnel device is
// the persistent one the installer made ("TAP-Windows Adapter V9"), when it
// exists. The program keeps this wrapper's path as its name (argv[0]), by
// which the client tells its own engine from other OpenVPN processes.
//
// A compiled program rather than a script: it starts in a fraction of a
// shell's time on every connection, and no shell handles the environment of
// a root process.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kOpenVpn[] = "/usr/sbin/openvpn";
constexpr char kSysClassNet[] = "/sys/class/net";
constexpr char kTunnelAlias[] = "TAP-Windows Adapter V9";
constexpr const char* kUnknownToThisBuild[] = {"obscure-key", "register-dns", "tap-sleep", "set-interface-metric",
                                               "ignore-remote-ping-rec-config", "crash-handle-report-ip"};

// The device whose alias names the tunnel device, in directory order;
// empty when there is none.
std::string TunnelDevice() {
  DIR* dir = opendir(kSysClassNet);
  if (!dir) return std::string();
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string(kSysClassNet) + "/" + entry->d_name + "/ifalias";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char alias[256];
    const ssize_t n = read(fd, alias, sizeof alias - 1);
    close(fd);
    if (n <= 0) continue;
    std::string text(alias, static_cast<size_t>(n));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == kTunnelAlias) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args = {argv[0], "--ignore-unknown-option"};
  for (const char* name : kUnknownToThisBuild) args.push_back(name);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const std::string device = TunnelDevice();
  if (!device.empty()) {
    for (const char* a : {"--dev", device.c_str(), "--dev-type", "tun"}) args.push_back(a);
  }
  args.push_back(nullptr);
  execv(kOpenVpn, const_cast<char* const*>(args.data()));
  std::fprintf(stderr, "vpncore: cannot run %s: %s\n", kOpenVpn, std::strerror(errno));
  return 127;
}
