// The clocks the runner reads, as a table of functions so tests can drive
// time by hand; the program uses SystemLabClock().
#pragma once

#include <cstdint>
#include <string>

namespace sortbench::lab {

struct TLabClock {
  int64_t (*Now)();                  // monotonic wall clock, ns
  int64_t (*ThreadCpu)();            // the calling thread's CPU time, ns
  int64_t (*InvoluntarySwitches)();  // of the calling thread, so far
};

const TLabClock& SystemLabClock();

// The smallest difference between two consecutive distinct readings of
// Clock.Now, over a few hundred tries; at least 1 ns.
double MeasureGranularity(const TLabClock& Clock);

// The calendar time now, as records carry it: ISO 8601 in UTC,
// "2026-12-15T15:39:36Z".
std::string UtcNow();

}  // namespace sortbench::lab
