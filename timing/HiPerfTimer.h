// Wall-clock time of one stretch of code in whole microseconds, from the
// high-resolution counter. Start and Stop only read the counter; every
// conversion happens in ElapsedMicroseconds, outside the measured stretch.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/PerfCounter.h"

namespace sortbench {

// The operating system refused a service the program cannot do without.
class EWin32Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNoPerfCounterMessage =
    "Невозможно инициализировать счетчик производительности";

class THiPerfTimer {
 public:
  // Reads the counter frequency once. Throws EWin32Error when there is none.
  explicit THiPerfTimer(
      const platform::TPerfCounter& Counter = platform::SystemPerfCounter());

  THiPerfTimer(const THiPerfTimer&) = delete;
  THiPerfTimer& operator=(const THiPerfTimer&) = delete;

  // Yields the rest of the time slice first, so the yield is not measured.
  void Start() {
    FCounter->YieldTimeSlice();
    FCounter->QueryCounter(FStartCount);
  }

  void Stop() { FCounter->QueryCounter(FStopCount); }

  // From the last Start to the last Stop; 0 right after construction.
  int32_t ElapsedMicroseconds() const;

  int64_t StartCount() const { return FStartCount; }
  int64_t StopCount() const { return FStopCount; }
  int64_t Frequency() const { return FFrequency; }

 private:
  int64_t FStartCount = 0;
  int64_t FStopCount = 0;
  int64_t FFrequency = 0;
  const platform::TPerfCounter* FCounter;
};

}  // namespace sortbench
