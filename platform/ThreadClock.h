// The clocks a lab sample reads: the monotonic wall clock in nanoseconds,
// and what the calling thread itself used and suffered (its CPU time and
// the times it was switched out against its will).
#pragma once

#include <cstdint>

namespace sortbench::platform {

// Nanoseconds since an arbitrary start; never decreases, 64 bits, no wrap
// in practice.
int64_t MonotonicNanoseconds();

// CPU time of the calling thread, nanoseconds.
int64_t ThreadCpuNanoseconds();

// Involuntary context switches of the calling thread so far.
int64_t ThreadInvoluntarySwitches();

}  // namespace sortbench::platform
