#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The hardware probes behind the machine identifier, each mapped onto the
// Linux facility that gives the same fact. Every probe returns nothing when
// it found no device it could read.
namespace sys {

// "%s:%08x" of the CPUID vendor and the leaf-1 EDX feature word; empty when
// CPUID is not available.
std::string ReadCpuSignature();

// The 256 words of an ATA IDENTIFY block as the drive returned them.
using IdentifyWords = std::array<uint16_t, 256>;

// Disk probes, in the order the identifier tries them:
// ATA identify through HDIO_GET_IDENTITY (the mapped SMART read),
std::optional<IdentifyWords> ReadIdentifySmartMapped();
// ATA identify through an SG_IO ATA pass-through on the SCSI generic nodes,
std::optional<IdentifyWords> ReadIdentifyScsiMiniport();
// the serial the storage driver reports in sysfs (virtio, NVMe, SCSI),
std::optional<std::string> ReadDiskSerialStorageQuery();
// ATA identify through the HDIO_DRIVE_CMD command path.
std::optional<IdentifyWords> ReadIdentifySmartPlain();

// The lowest permanent address of the physical network cards, 12 upper-case
// hex digits.
std::optional<std::string> ReadMacFromNetworkCards();
// The current address of the first non-loopback adapter.
std::optional<std::string> ReadMacFromNetbios();

}  // namespace sys
