// Counter arithmetic of the timer, kept apart from the clock so it can be
// tested with edge values on every machine.
#pragma once

#include <cstdint>

namespace sortbench {

// Whole microseconds between two counter readings: (Stop - Start) / Frequency
// first, then times 1,000,000, both in 80-bit extended precision; rounded
// half to even; the low 32 bits of the result as a signed number, so an
// interval of 2^31 us or more wraps around. Frequency must be positive.
int32_t CountsToMicroseconds(int64_t StartCount, int64_t StopCount, int64_t Frequency);

}  // namespace sortbench
