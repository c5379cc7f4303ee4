/*
 * Reads the CPU, disk and network card details that ComputeMachineId joins into its source string,
 * from CPUID, device ioctls and sysfs. The probes share no state; an empty optional means that a
 * source gave nothing, and the caller then tries its next one. Devices are walked in sorted order
 * or compared by value, so an unchanged machine gives the same answer each time. Changing an
 * order, a format or a selection rule here changes that source string.
 */
#include "platform/sys/device_probes.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/hdreg.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace sys {
namespace {

constexpr int kMaxDevices = 16;

// A directory that cannot be opened gives an empty list, so the callers' loops simply find
// nothing.
std::vector<std::string> ListDir(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order; without the sort, "first disk" could differ between runs.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasPrefix(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Whole disks in name order (the drive numbers 0..15 of the probes);
// loop, RAM, device-mapper, RAID and optical devices are not disks.
std::vector<std::string> ListDisks() {
  std::vector<std::string> disks;
  for (const auto& name : ListDir("/sys/block")) {
    if (HasPrefix(name, "loop") || HasPrefix(name, "ram") || HasPrefix(name, "zram") || HasPrefix(name, "dm-") ||
        HasPrefix(name, "md") || HasPrefix(name, "sr") || HasPrefix(name, "fd") || HasPrefix(name, "nbd")) {
      continue;
    }
    disks.push_back(name);
    if (disks.size() == kMaxDevices) break;
  }
  return disks;
}

// Closes its descriptor on every way out of a loop pass, including continue and return. It must
// not be copied, or both copies would close the same number.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The source must hold at least as many bytes as the word array; memcpy also spares it any
// alignment need.
IdentifyWords ToWords(const void* identify) {
  IdentifyWords words;
  std::memcpy(words.data(), identify, sizeof(uint16_t) * words.size());
  return words;
}

// An unreadable file gives an empty line, which ParseMac refuses and atoi turns into 0.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Twelve upper-case digits and the terminator fill the buffer: 00:1a:2b:3c:4d:5e becomes
// "001A2B3C4D5E". The fixed width makes text order equal numeric order, which
// ReadMacFromNetworkCards relies on.
std::string FormatMac(const unsigned char* a) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

// Leaves out untouched unless all six groups parse.
bool ParseMac(const std::string& text, unsigned char out[6]) {
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(v[i]);
  return true;
}

bool IsZeroMac(const unsigned char* a) {
  return std::all_of(a, a + 6, [](unsigned char c) { return c == 0; });
}

}  // namespace

std::string ReadCpuSignature() {
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return std::string();
  char vendor[13];
  // CPUID spreads the vendor text over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel". It is
  // copied before the second call overwrites the registers.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return std::string();
  char out[64];
  std::snprintf(out, sizeof out, "%s:%08x", vendor, d);
  return out;
}

std::optional<IdentifyWords> ReadIdentifySmartMapped() {
  for (const auto& disk : ListDisks()) {
    // O_NONBLOCK keeps the open from waiting on a drive; a disk that may not be opened is passed
    // over.
    Fd fd(open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) continue;
    unsigned char identify[512] = {};
    if (ioctl(fd.get(), HDIO_GET_IDENTITY, identify) == 0) return ToWords(identify);
  }
  return std::nullopt;
}

std::optional<IdentifyWords> ReadIdentifyScsiMiniport() {
  for (const auto& node : ListDir("/sys/class/scsi_generic")) {
    Fd fd(open(("/dev/" + node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) continue;
    // ATA PASS-THROUGH (16), PIO data-in, IDENTIFY DEVICE (0xEC).
    unsigned char cdb[16] = {0x85, 4 << 1, 0x0e, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xa0, 0xec, 0};
    unsigned char identify[512] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_len = sizeof identify;
    io.dxferp = identify;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 10000;
    // The ioctl can succeed although the device refused the command, so the SCSI status must be
    // zero too.
    if (ioctl(fd.get(), SG_IO, &io) != 0 || io.status != 0) continue;
    // Word 27 begins the model number, at bytes 54 and 55.
    if (identify[27 * 2] == 0 && identify[27 * 2 + 1] == 0) continue;  // no model number
    return ToWords(identify);
  }
  return std::nullopt;
}

std::optional<std::string> ReadDiskSerialStorageQuery() {
  for (const auto& disk : ListDisks()) {
    for (const char* leaf : {"/serial", "/device/serial"}) {
      std::ifstream in("/sys/block/" + disk + leaf);
      if (!in) continue;
      std::string serial;
      std::getline(in, serial);
      // The first serial file that opens ends the search, whatever its line holds.
      return serial.substr(0, 99);
    }
  }
  return std::nullopt;
}

std::optional<IdentifyWords> ReadIdentifySmartPlain() {
  for (const auto& disk : ListDisks()) {
    Fd fd(open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) continue;
    unsigned char args[4 + 512] = {0xec, 0, 0, 1};  // IDENTIFY, one sector
    // The first four bytes carry the command in and the status out; the sector's data starts after
    // them.
    if (ioctl(fd.get(), HDIO_DRIVE_CMD, args) == 0) return ToWords(args + 4);
  }
  return std::nullopt;
}

std::optional<std::string> ReadMacFromNetworkCards() {
  Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::optional<std::string> lowest;
  for (const auto& name : ListDir("/sys/class/net")) {
    // Only cards backed by a device; virtual interfaces have none.
    if (access(("/sys/class/net/" + name + "/device").c_str(), F_OK) != 0) continue;
    unsigned char mac[6] = {};
    bool found = false;
    // Without a socket, or with a name too long for ifreq, the sysfs address below still serves.
    if (sock.ok() && name.size() < IFNAMSIZ) {
      // struct ethtool_perm_addr followed by room for its address bytes.
      alignas(ethtool_perm_addr) unsigned char req[sizeof(ethtool_perm_addr) + 32] = {};
      auto* head = reinterpret_cast<ethtool_perm_addr*>(req);
      head->cmd = ETHTOOL_GPERMADDR;
      head->size = 32;
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
      ifr.ifr_data = reinterpret_cast<char*>(req);
      const unsigned char* addr = req + sizeof(ethtool_perm_addr);
      // The kernel sets size to the address length it wrote; all zeros means that the driver knows
      // no permanent address.
      if (ioctl(sock.get(), SIOCETHTOOL, &ifr) == 0 && head->size >= 6 && !IsZeroMac(addr)) {
        std::memcpy(mac, addr, 6);
        found = true;
      }
    }
    // The current address can be changed by configuration, so it is only the fallback.
    if (!found) found = ParseMac(ReadFirstLine("/sys/class/net/" + name + "/address"), mac);
    if (!found) continue;
    std::string text = FormatMac(mac);
    // The lowest address wins, so renaming interfaces does not alter the choice.
    if (!lowest || text < *lowest) lowest = text;
  }
  return lowest;
}

// Takes virtual interfaces as well, unlike ReadMacFromNetworkCards, and picks by interface index
// rather than by address.
std::optional<std::string> ReadMacFromNetbios() {
  std::optional<std::string> first;
  int first_index = 0;
  for (const auto& name : ListDir("/sys/class/net")) {
    if (name == "lo") continue;
    unsigned char mac[6];
    if (!ParseMac(ReadFirstLine("/sys/class/net/" + name + "/address"), mac) || IsZeroMac(mac)) {
      continue;
    }
    // Compared as a number: as text, "10" would come before "9".
    int index = std::atoi(ReadFirstLine("/sys/class/net/" + name + "/ifindex").c_str());
    if (!first || index < first_index) {
      first = FormatMac(mac);
      first_index = index;
    }
  }
  return first;
}

}  // namespace sys
