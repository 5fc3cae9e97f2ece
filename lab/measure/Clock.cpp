#include "lab/measure/Clock.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "platform/ThreadClock.h"

namespace sortbench::lab {
namespace {

constexpr int kGranularityTries = 200;
// A clock that does not move over this many readings is broken (or fake and
// frozen): its granularity is taken as one step of the loop.
constexpr int kMaxReadsPerTry = 10'000;

}  // namespace

const TLabClock& SystemLabClock() {
  static const TLabClock Clock{&platform::MonotonicNanoseconds, &platform::ThreadCpuNanoseconds,
                               &platform::ThreadInvoluntarySwitches};
  return Clock;
}

double MeasureGranularity(const TLabClock& Clock) {
  int64_t Smallest = std::numeric_limits<int64_t>::max();
  for (int Try = 0; Try < kGranularityTries; ++Try) {
    const int64_t First = Clock.Now();
    int64_t Next = First;
    for (int Read = 0; Read < kMaxReadsPerTry && Next == First; ++Read) {
      Next = Clock.Now();
    }
    if (Next > First) {
      Smallest = std::min(Smallest, Next - First);
    }
  }
  return Smallest == std::numeric_limits<int64_t>::max() ? 1.0 : static_cast<double>(Smallest);
}

std::string UtcNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

}  // namespace sortbench::lab
