/*
 * Reads wall time and CPU time in nanoseconds, and counts how often the calling thread was
 * preempted.
 */
#include "platform/ThreadClock.h"

#include <sys/resource.h>
#include <time.h>

namespace sortbench::platform {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

int64_t Read(clockid_t Clock) {
  timespec Time{};
  clock_gettime(Clock, &Time);
  return static_cast<int64_t>(Time.tv_sec) * kNanosecondsPerSecond + Time.tv_nsec;
}

}  // namespace

int64_t MonotonicNanoseconds() {
  return Read(CLOCK_MONOTONIC);
}

int64_t ThreadCpuNanoseconds() {
  return Read(CLOCK_THREAD_CPUTIME_ID);
}

// The count runs since the thread began, so callers compare two readings; a failed call gives 0.
int64_t ThreadInvoluntarySwitches() {
  rusage Usage{};
  if (getrusage(RUSAGE_THREAD, &Usage) != 0) {
    return 0;
  }
  return Usage.ru_nivcsw;
}

}  // namespace sortbench::platform
