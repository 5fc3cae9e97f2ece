// One measurement run: each of the six methods sorts its own copy of the
// source array under one timer, and the times are appended to the report.
#pragma once

#include <cstdint>

#include "platform/PerfCounter.h"
#include "sorting/IntArray.h"
#include "testing/Report.h"
#include "testing/TestArrays.h"

namespace sortbench {

// "РАЗМЕРНОСТЬ МАССИВА %d" with N.
std::string ReportHeaderLine(int32_t N);

// The method's report line with the time in a ten-character field.
std::string ReportMethodLine(std::size_t MethodIndex, int32_t Microseconds);

// Prepares the working arrays (a new shuffle of N elements when Regenerate,
// otherwise copies of Source), appends the header line, then times each
// method's sort and appends its line, and ends the block with an empty line.
// Errors pass to the caller; the timer is released on every path.
void RunSortTest(int32_t N, bool Regenerate, IntArray& Source, IntArray& Quick,
                 IntArray& BinaryInsertion, IntArray& StraightInsertion, IntArray& Selection,
                 IntArray& Shaker, IntArray& Bubble, TReportLines& Report,
                 const platform::TPerfCounter& Counter = platform::SystemPerfCounter(),
                 TSeedSource Seed = &SystemSeed);

}  // namespace sortbench
