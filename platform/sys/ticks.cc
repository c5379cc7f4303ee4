#include "platform/sys/ticks.h"

#include <ctime>

namespace sys {

uint64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, the rest cut off: 2 s and 345678901 ns give 2345.
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace sys
