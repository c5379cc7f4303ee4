#include "util/device_identity.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/sys/device_probes.h"
#include "util/md5.h"

namespace util {
namespace {

constexpr size_t kSourceCapacity = 4095;
constexpr size_t kScratchCapacity = 99;
constexpr size_t kHashedCapacity = 259;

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

std::string ExtractIdentifySerial(const uint16_t words[256]) {
  char serial[21] = {};
  for (int i = 0; i < 10; ++i) {
    serial[i * 2] = static_cast<char>(words[10 + i] >> 8);
    serial[i * 2 + 1] = static_cast<char>(words[10 + i] & 0xff);
  }
  for (int i = 19; i > 0 && serial[i] == ' '; --i) serial[i] = 0;
  return std::string(serial);
}

std::string DecodeDescriptorSerial(const std::string& text) {
  char result[1000] = {};
  const char* s = text.c_str();
  bool hex_ok = true;
  size_t k = 0;
  for (size_t i = 0; s[i] && k < sizeof result - 1; ++i) {
    int c = std::tolower(static_cast<unsigned char>(s[i]));
    if (std::isspace(c)) c = '0';
    result[k] = static_cast<char>(static_cast<unsigned char>(result[k]) << 4);
    if (c >= '0' && c <= '9') {
      result[k] = static_cast<char>(result[k] + (c - '0'));
    } else if (c >= 'a' && c <= 'f') {
      result[k] = static_cast<char>(result[k] + (c - 'a' + 10));
    } else {
      hex_ok = false;
      break;
    }
    if (i % 2 == 1) {
      unsigned char done = static_cast<unsigned char>(result[k]);
      if (done != 0 && !std::isprint(done)) {
        hex_ok = false;
        break;
      }
      result[++k] = 0;
    }
  }
  if (hex_ok) {
    result[k] = 0;  // a dangling half byte is dropped
  } else {
    std::memset(result, 0, sizeof result);
    for (size_t i = 0; s[i] && i < sizeof result - 1; ++i) {
      if (!std::isprint(static_cast<unsigned char>(s[i]))) {
        std::memset(result, 0, sizeof result);
        break;
      }
      result[i] = s[i];
    }
  }
  const size_t length = std::strlen(result);
  for (size_t i = 0; i < length; i += 2) std::swap(result[i], result[i + 1]);
  return std::string(result);
}

std::string MachineIdFromSource(const std::string& source) {
  std::string text = source.empty() ? std::string("Mid2Failed") : source;
  text.resize(std::min(text.size(), kHashedCapacity));
  Md5Context ctx;
  ctx.Init();
  ctx.Update(text.data(), text.size());
  ctx.Final();
  ctx.Final();  // part of the identifier's definition
  return HexLower(ctx.digest, 16);
}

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
