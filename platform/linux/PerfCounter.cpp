/*
 * Supplies a performance counter backed by the system clocks, as a constant table of function
 * pointers that callers reach through SystemPerfCounter. Counter and frequency belong together: a
 * difference of counts divided by the frequency gives seconds.
 */
#include "platform/PerfCounter.h"

#include <sched.h>
#include <time.h>

namespace sortbench::platform {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

// CLOCK_MONOTONIC counts nanoseconds and never steps backwards, so the
// counter is the clock itself and the frequency is fixed.
bool QueryMonotonicFrequency(int64_t& Frequency) {
  timespec Resolution{};
  // The resolution itself is not used; the call only shows whether the clock exists.
  if (clock_getres(CLOCK_MONOTONIC, &Resolution) != 0) {
    return false;
  }
  Frequency = kNanosecondsPerSecond;
  return true;
}

bool QueryMonotonicCounter(int64_t& Count) {
  timespec Now{};
  if (clock_gettime(CLOCK_MONOTONIC, &Now) != 0) {
    return false;
  }
  // 5 s and 250 ns become 5000000250.
  Count = static_cast<int64_t>(Now.tv_sec) * kNanosecondsPerSecond + Now.tv_nsec;
  return true;
}

void YieldToScheduler() {
  sched_yield();
}

uint32_t BootTickCount() {
  timespec Now{};
  if (clock_gettime(CLOCK_BOOTTIME, &Now) != 0) {
    return 0;
  }
  const int64_t Milliseconds =
      static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / kNanosecondsPerMillisecond;
  // Keeps the low 32 bits, so the count starts again at 0 after 4294967296 ms, about 49.7 days.
  // Time spent suspended is included.
  return static_cast<uint32_t>(Milliseconds);
}

// The entries are positional and must follow the member order of TPerfCounter.
constexpr TPerfCounter kSystemCounter{
    &QueryMonotonicFrequency,
    &QueryMonotonicCounter,
    &YieldToScheduler,
    &BootTickCount,
};

}  // namespace

const TPerfCounter& SystemPerfCounter() {
  return kSystemCounter;
}

}  // namespace sortbench::platform
