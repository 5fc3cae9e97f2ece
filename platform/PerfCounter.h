// The high-resolution counter, the yield and the millisecond tick count that
// the timer and the test-array generator rely on. Tests pass their own table
// of functions; the program uses SystemPerfCounter().
#pragma once

#include <cstdint>

namespace sortbench::platform {

struct TPerfCounter {
  // Counts per second; false when the machine has no usable counter.
  bool (*QueryFrequency)(int64_t& Frequency);
  // Current count; successive reads never decrease. False on failure, and
  // Count is then left as it was.
  bool (*QueryCounter)(int64_t& Count);
  // Gives up the rest of the current time slice.
  void (*YieldTimeSlice)();
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  uint32_t (*TickCount)();
};

const TPerfCounter& SystemPerfCounter();

}  // namespace sortbench::platform
