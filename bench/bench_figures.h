#pragma once

#include <sys/types.h>

#include <string>

// One figure of a benchmark run for scripts/bench's summary: a line "NAME
// VALUE" appended to the file $CORVEX_BENCH_FIGURES names (nothing without
// it). The names are stable: the summary's members.
void RecordFigure(const std::string& name, double value);

// A kB field of /proc/PID/status ("VmRSS:", "VmHWM:"); |pid| 0 is this
// process. -1 when it cannot be read.
long StatusKb(pid_t pid, const char* field);
