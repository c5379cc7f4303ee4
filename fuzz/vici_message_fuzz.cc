// vici messages from the charon daemon's socket.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sys/vici.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sys::ViciSection section;
  if (!sys::DecodeViciMessage(std::string(reinterpret_cast<const char*>(data), size), &section)) return 0;
  std::string wire;
  if (!sys::EncodeViciMessage(section, &wire)) return 0;  // empty names are not written back
  sys::ViciSection again;
  if (!sys::DecodeViciMessage(wire, &again)) abort();
  return 0;
}
