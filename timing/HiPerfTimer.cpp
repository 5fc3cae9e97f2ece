#include "timing/HiPerfTimer.h"

#include "timing/ElapsedTime.h"

namespace sortbench {

THiPerfTimer::THiPerfTimer(const platform::TPerfCounter& Counter) : FCounter(&Counter) {
  int64_t Frequency = 0;
  // A zero or negative rate would make every time meaningless; treat it as
  // no counter at all rather than divide by it later.
  if (!FCounter->QueryFrequency(Frequency) || Frequency <= 0) {
    throw EWin32Error(kNoPerfCounterMessage);
  }
  FFrequency = Frequency;
}

int32_t THiPerfTimer::ElapsedMicroseconds() const {
  return CountsToMicroseconds(FStartCount, FStopCount, FFrequency);
}

}  // namespace sortbench
