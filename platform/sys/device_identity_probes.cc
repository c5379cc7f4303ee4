// The machine identifier from this machine's probes: declared in
// util/device_identity.h, defined here beside the probes it reads.
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/sys/device_probes.h"
#include "util/device_identity.h"

namespace util {
namespace {

constexpr size_t kSourceCapacity = 4095;
constexpr size_t kScratchCapacity = 99;

void AppendBounded(std::string* source, const std::string& piece, size_t limit) {
  std::string bounded = piece.substr(0, std::strlen(piece.c_str()));  // up to a zero byte
  bounded.resize(std::min(bounded.size(), kScratchCapacity));
  if (source->size() < limit) source->append(bounded, 0, limit - source->size());
}

std::optional<std::string> DiskSerial() {
  if (auto words = sys::ReadIdentifySmartMapped()) return ExtractIdentifySerial(words->data());
  if (auto words = sys::ReadIdentifyScsiMiniport()) return ExtractIdentifySerial(words->data());
  // sysfs gives the serial as plain text, which is what the descriptor
  // decoding of other platforms recovers; it is taken as it stands.
  if (auto serial = sys::ReadDiskSerialStorageQuery()) return serial;
  if (auto words = sys::ReadIdentifySmartPlain()) return ExtractIdentifySerial(words->data());
  return std::nullopt;
}

}  // namespace

std::string ComputeMachineId() {
  std::string source;
  AppendBounded(&source, sys::ReadCpuSignature(), kSourceCapacity);
  if (auto serial = DiskSerial()) {
    std::string s = serial->substr(0, kScratchCapacity);
    s.erase(s.find_last_not_of(' ') + 1);
    AppendBounded(&source, s, kSourceCapacity);
  }
  std::optional<std::string> mac = sys::ReadMacFromNetworkCards();
  if (!mac) mac = sys::ReadMacFromNetbios();
  if (mac) AppendBounded(&source, *mac, kSourceCapacity);
  return MachineIdFromSource(source);
}

std::string GetMachineId() {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [] { id = ComputeMachineId(); });
  return id;
}

}  // namespace util
