#include "bench/bench_figures.h"

#include <cstdio>
#include <cstdlib>

void RecordFigure(const std::string& name, double value) {
  const char* path = std::getenv("CORVEX_BENCH_FIGURES");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %.6g\n", name.c_str(), value);
    std::fclose(f);
  }
}
