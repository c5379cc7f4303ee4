/*
 * Appends benchmark results to a file named by the environment and reads memory figures from
 * procfs.
 */
#include "bench/bench_figures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

void RecordFigure(const std::string& name, double value) {
  const char* path = std::getenv("CORVEX_BENCH_FIGURES");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %.6g\n", name.c_str(), value);
    std::fclose(f);
  }
}

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the blanks after the field name and stops at the unit: "VmRSS:  1234 kB" gives
    // 1234.
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
