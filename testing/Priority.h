// The priority switch around a measurement: the rest setting (2) and the
// measuring setting (15), as thread priority values: -15 idle, -2..2, 15 time-critical.
#pragma once

#include <cstdint>

#include "platform/Priority.h"

namespace sortbench {

inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;

// 2: high process class and the highest thread priority; any other value:
// normal class and that thread priority. Failures are ignored.
void SetRunPriority(int32_t ThreadPriority,
                    const platform::TPriorityControl& Control = platform::SystemPriorityControl());

// The measuring setting while the object lives, the rest setting afterwards,
// on every way out.
class TMeasuringPriority {
 public:
  explicit TMeasuringPriority(
      const platform::TPriorityControl& Control = platform::SystemPriorityControl())
      : FControl(Control) {
    SetRunPriority(THREAD_PRIORITY_TIME_CRITICAL, FControl);
  }
  ~TMeasuringPriority() { SetRunPriority(THREAD_PRIORITY_HIGHEST, FControl); }
  TMeasuringPriority(const TMeasuringPriority&) = delete;
  TMeasuringPriority& operator=(const TMeasuringPriority&) = delete;

 private:
  const platform::TPriorityControl& FControl;
};

}  // namespace sortbench
