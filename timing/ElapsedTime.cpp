#include "timing/ElapsedTime.h"

#include <cmath>
#include <limits>

namespace sortbench {

// The times must be those of the 80-bit format (64-bit significand) to the
// last rounding; a double would round differently near halves.
static_assert(std::numeric_limits<long double>::digits == 64,
              "CountsToMicroseconds needs the x87 80-bit extended format for long double");

namespace {

constexpr long double kMicrosecondsPerSecond = 1'000'000.0L;
constexpr long double kTwoToThe32 = 4294967296.0L;

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// current floating-point rounding mode is.
long double RoundHalfToEven(long double Value) {
  const long double Floor = std::floor(Value);
  const long double Fraction = Value - Floor;  // exact: both are near each other
  if (Fraction > 0.5L) {
    return Floor + 1.0L;
  }
  if (Fraction < 0.5L) {
    return Floor;
  }
  return std::fmod(Floor, 2.0L) == 0.0L ? Floor : Floor + 1.0L;
}

}  // namespace

int32_t CountsToMicroseconds(int64_t StartCount, int64_t StopCount, int64_t Frequency) {
  // Two's-complement difference, as the counter's own arithmetic would wrap.
  const int64_t Difference =
      static_cast<int64_t>(static_cast<uint64_t>(StopCount) - static_cast<uint64_t>(StartCount));
  const long double Seconds = static_cast<long double>(Difference) / static_cast<long double>(Frequency);
  const long double Microseconds = RoundHalfToEven(Seconds * kMicrosecondsPerSecond);
  // fmod is exact, so this is the low 32 bits of the integer even where it
  // would not fit 64 bits; converting such a value directly would be undefined.
  long double Low = std::fmod(Microseconds, kTwoToThe32);
  if (Low < 0.0L) {
    Low += kTwoToThe32;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(Low));
}

}  // namespace sortbench
