#pragma once

#include <cstdint>
#include <string>

namespace util {

// The machine identifier: 32 lower-case hex digits, the same on every run of
// the same machine. Computed on the first call, then kept.
std::string GetMachineId();

// MD5 (with the second Final) of the source text built from the probes
// (both read the machine: platform/sys/device_identity_probes.cc).
std::string ComputeMachineId();
// The identifier of a given source text; empty text stands for "Mid2Failed".
std::string MachineIdFromSource(const std::string& source);

// Words 10..19 of an ATA identify block, high byte first, trailing blanks cut
// from position 19 down to 1.
std::string ExtractIdentifySerial(const uint16_t words[256]);
// Decodes the serial text of a storage descriptor (hex pairs or raw text,
// then byte pairs swapped).
std::string DecodeDescriptorSerial(const std::string& text);

}  // namespace util
