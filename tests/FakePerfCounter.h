// A counter the tests drive by hand: set the next reading, the frequency, or
// make either query fail. One process-wide fake, reset by each test.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/PerfCounter.h"

namespace sortbench::test {

struct TFakeCounterState {
  bool FrequencyWorks = true;
  bool CounterWorks = true;
  int64_t Frequency = 10'000'000;
  int64_t Count = 0;            // returned when Readings is empty
  std::deque<int64_t> Readings;  // returned one by one, first
  uint32_t TickCount = 0;
  int Yields = 0;
  int CounterReads = 0;
};

inline TFakeCounterState FakeCounter;

inline const platform::TPerfCounter& FakePerfCounter() {
  static const platform::TPerfCounter Table{
      [](int64_t& Frequency) {
        if (FakeCounter.FrequencyWorks) Frequency = FakeCounter.Frequency;
        return FakeCounter.FrequencyWorks;
      },
      [](int64_t& Count) {
        ++FakeCounter.CounterReads;
        if (!FakeCounter.CounterWorks) return false;
        if (!FakeCounter.Readings.empty()) {
          Count = FakeCounter.Readings.front();
          FakeCounter.Readings.pop_front();
        } else {
          Count = FakeCounter.Count;
        }
        return true;
      },
      [] { ++FakeCounter.Yields; },
      [] { return FakeCounter.TickCount; },
  };
  return Table;
}

}  // namespace sortbench::test
