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

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kOpenVpn[] = "/usr/sbin/openvpn";
constexpr char kSysClassNet[] = "/sys/class/net";
constexpr char kTunnelAlias[] = "TAP-Windows Adapter V9";
constexpr const char* kUnknownToThisBuild[] = {
    "obscure-key",           "register-dns", "tap-sleep", "set-interface-metric", "ignore-remote-ping-rec-config",
    "crash-handle-report-ip"};
constexpr int kMaxArgs = 256;

// Copies the name of the device whose alias names the tunnel device into
// |device| (directory order); false when there is none.
bool FindTunnelDevice(char* device, size_t size) {
  DIR* dir = opendir(kSysClassNet);
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s/ifalias", kSysClassNet, entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char alias[256];
    ssize_t n = read(fd, alias, sizeof alias - 1);
    close(fd);
    if (n <= 0) continue;
    while (n > 0 && alias[n - 1] == '\n') --n;
    alias[n] = '\0';
    if (std::strcmp(alias, kTunnelAlias) == 0 && std::strlen(entry->d_name) < size) {
      std::strcpy(device, entry->d_name);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const char* args[kMaxArgs];
  int count = 0;
  args[count++] = argv[0];
  args[count++] = "--ignore-unknown-option";
  for (const char* name : kUnknownToThisBuild) args[count++] = name;
  const int room = kMaxArgs - count - 5;  // the device's four and the end
  if (argc - 1 > room) {
    std::fprintf(stderr, "vpncore: too many arguments\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) args[count++] = argv[i];
  char device[64];
  if (FindTunnelDevice(device, sizeof device)) {
    args[count++] = "--dev";
    args[count++] = device;
    args[count++] = "--dev-type";
    args[count++] = "tun";
  }
  args[count] = nullptr;
  execv(kOpenVpn, const_cast<char* const*>(args));
  std::fprintf(stderr, "vpncore: cannot run %s: %s\n", kOpenVpn, std::strerror(errno));
  return 127;
}
