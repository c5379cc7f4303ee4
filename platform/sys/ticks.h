#pragma once

#include <cstdint>

namespace sys {

// Milliseconds of the monotonic clock; the 32-bit form wraps like the
// system tick count it stands in for.
uint64_t GetTickCount64();
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace sys
