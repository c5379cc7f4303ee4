#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// Operational status of an adapter, with the values of the interface table.
enum class OperStatus {
  kUp = 1,
  kDown = 2,
  kTesting = 3,
  kUnknown = 4,
  kDormant = 5,
  kNotPresent = 6,
  kLowerLayerDown = 7,
};

// One network interface as the adapter list describes it.
struct NetAdapter {
  std::string name;
  std::string description;  // the interface alias; the name when it has none
  OperStatus status = OperStatus::kUnknown;
  // The carrier now: the state above follows it only after a while (the
  // kernel batches link changes), a tunnel device's goes the moment the
  // program holding it lets go.
  bool carrier = false;
  bool admin_up = false;
  bool loopback = false;
  uint32_t bytes_in = 0;  // low 32 bits of the counters, as the table gives
  uint32_t bytes_out = 0;
  std::string ipv4, mask, gateway;  // first IPv4 address; default gateway
};

// Every interface under |sys_class_net| (the sysfs net class of this
// network namespace), sorted by name. False when the class is unreadable.
bool ListNetAdapters(std::vector<NetAdapter>* adapters, const std::string& sys_class_net = "/sys/class/net");

// Whether an interface is up: its state says so, or it is administratively
// up and its driver does not track the state (tun devices report
// "unknown").
bool AdapterUp(const NetAdapter& adapter);

// The network-alive check: some interface other than loopback is up and
// has an IPv4 address.
bool IsNetworkAlive(const std::string& sys_class_net = "/sys/class/net");

// Device state of the interfaces whose alias equals |description|; the
// last match (in name order) decides.
enum NetDevice { kNetDeviceDown = 0, kNetDeviceUp = 1, kNetDeviceNone = 255 };
int NetDeviceState(const std::string& description, const std::string& sys_class_net = "/sys/class/net");

}  // namespace sys
