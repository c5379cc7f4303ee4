#pragma once

#include <string>

// One figure of a benchmark run for scripts/bench's summary: a line "NAME
// VALUE" appended to the file $CORVEX_BENCH_FIGURES names (nothing without
// it). The names are stable: the summary's members.
void RecordFigure(const std::string& name, double value);
