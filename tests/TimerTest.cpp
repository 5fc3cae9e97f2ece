// The timer: counter arithmetic to the last rounding, and what Start, Stop
// and construction do with the counter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "tests/FakePerfCounter.h"
#include "timing/ElapsedTime.h"
#include "timing/HiPerfTimer.h"

namespace sortbench {
namespace {

using test::FakeCounter;
using test::FakePerfCounter;

// One interval and the microseconds it must give. Name becomes part of the test's name, so it must
// be unique and hold only letters, digits or underscores.
struct TConversion {
  const char* Name;
  int64_t Start;
  int64_t Stop;
  int64_t Frequency;
  int32_t Expected;
};

class CountsToMicrosecondsTest : public ::testing::TestWithParam<TConversion> {};

TEST_P(CountsToMicrosecondsTest, Converts) {
  const TConversion& C = GetParam();
  EXPECT_EQ(CountsToMicroseconds(C.Start, C.Stop, C.Frequency), C.Expected);
}

// Ten counts make a microsecond, so a difference ending in 5 is an exact half: 115 - 100 = 15
// counts are 1.5 us.
constexpr int64_t k10MHz = 10'000'000;
constexpr int64_t k1GHz = 1'000'000'000;

// Halves go to the even neighbour on both sides of zero: 25 counts give 2, 35 give 4 and -25 give
// -2. Results beyond 32 bits keep their low 32 bits, so 2^31 us reads as INT32_MIN and 2^32 + 5 us
// as 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountsToMicrosecondsTest,
    ::testing::Values(
        TConversion{"Zero", 0, 0, k10MHz, 0},
        TConversion{"OnePointFiveRoundsUp", 100, 115, k10MHz, 2},
        TConversion{"TwoPointFiveRoundsToEven", 0, 25, k10MHz, 2},
        TConversion{"ThreePointFiveRoundsToEven", 0, 35, k10MHz, 4},
        TConversion{"JustBelowHalf", 0, 24, k10MHz, 2},
        TConversion{"NegativeHalfToEven", 25, 0, k10MHz, -2},
        TConversion{"NegativeOnePointFive", 15, 0, k10MHz, -2},
        TConversion{"StopBeforeStart", 1000, 0, k10MHz, -100},
        TConversion{"Nanoseconds", 5, 1'234'567, k1GHz, 1235},
        TConversion{"NanosecondsHalf", 0, 2'500, k1GHz, 2},
        TConversion{"LargestPositive", 0, 2'147'483'647LL * 10, k10MHz, INT32_MAX},
        TConversion{"WrapsAt2To31", 0, 2'147'483'648LL * 10, k10MHz, INT32_MIN},
        TConversion{"WrapsTo0At2To32", 0, 4'294'967'296LL * 10, k10MHz, 0},
        TConversion{"WrapsPast2To32", 0, 4'294'967'301LL * 10, k10MHz, 5},
        // 3 counts at 3 Hz: the division rounds 1/3 first, then x 1e6.
        TConversion{"DivideFirst", 0, 1, 3, 333333},
        // The difference wraps like the counter: MAX - MIN is -1 count.
        TConversion{"DifferenceWraps", INT64_MIN, INT64_MAX, 1, -1'000'000},
        // Far beyond 64 bits of microseconds: still the low 32 bits of the 80-bit
        // product, (2^63 - 1) * 1e6 rounded to 64 significant bits, and no UB.
        TConversion{"HugeInterval", 0, INT64_MAX, 1, -1048576}),
    [](const ::testing::TestParamInfo<TConversion>& Info) { return std::string(Info.param.Name); });

class HiPerfTimerTest : public ::testing::Test {
 protected:
  // The fake counter is one global object, so readings, failures and call totals left by one test
  // would otherwise reach the next.
  void SetUp() override { FakeCounter = test::TFakeCounterState{}; }
};

// Construction asks for the frequency but takes no count; both counts start at 0, so the elapsed
// time is defined before any Start.
TEST_F(HiPerfTimerTest, FreshTimerReadsZero) {
  THiPerfTimer Timer(FakePerfCounter());
  EXPECT_EQ(Timer.StartCount(), 0);
  EXPECT_EQ(Timer.StopCount(), 0);
  EXPECT_EQ(Timer.Frequency(), k10MHz);
  EXPECT_EQ(Timer.ElapsedMicroseconds(), 0);
  EXPECT_EQ(FakeCounter.CounterReads, 0);
}

// Start gives up the processor once and reads once. Stop must not yield, since the wait would be
// counted in the measured interval.
TEST_F(HiPerfTimerTest, StartYieldsThenReadsStopOnlyReads) {
  THiPerfTimer Timer(FakePerfCounter());
  FakeCounter.Readings = {1000, 1035};
  Timer.Start();
  EXPECT_EQ(FakeCounter.Yields, 1);
  EXPECT_EQ(FakeCounter.CounterReads, 1);
  Timer.Stop();
  EXPECT_EQ(FakeCounter.Yields, 1);
  EXPECT_EQ(FakeCounter.CounterReads, 2);
  EXPECT_EQ(Timer.ElapsedMicroseconds(), 4);  // 3.5 us, to even
  EXPECT_EQ(Timer.ElapsedMicroseconds(), 4);  // asking again changes nothing
}

// Start and Stop each replace only their own count. After the second Start the old stop count
// still holds: (100 - 50) / 10 = 5 us, then (80 - 50) / 10 = 3 us.
TEST_F(HiPerfTimerTest, LatestStartAndStopCount) {
  THiPerfTimer Timer(FakePerfCounter());
  FakeCounter.Readings = {0, 100, 50, 80};
  Timer.Start();
  Timer.Stop();
  Timer.Start();  // replaces the start count
  EXPECT_EQ(Timer.ElapsedMicroseconds(), 5);
  Timer.Stop();   // replaces the stop count
  EXPECT_EQ(Timer.ElapsedMicroseconds(), 3);
}

// The counts are subtracted as they stand, without clamping: (200 - 500) / 10 = -30.
TEST_F(HiPerfTimerTest, StopBeforeStartIsNegative) {
  THiPerfTimer Timer(FakePerfCounter());
  FakeCounter.Readings = {200, 500};
  Timer.Stop();
  Timer.Start();
  EXPECT_EQ(Timer.ElapsedMicroseconds(), -30);
}

// A failed read raises no error and leaves the count as it was. With start at 10 and stop still 0,
// the elapsed time is -10 counts, or -1 us.
TEST_F(HiPerfTimerTest, FailedCounterReadIsIgnored) {
  THiPerfTimer Timer(FakePerfCounter());
  FakeCounter.Readings = {10};
  Timer.Start();
  FakeCounter.CounterWorks = false;
  Timer.Stop();  // keeps its old count, 0
  EXPECT_EQ(Timer.StopCount(), 0);
  EXPECT_EQ(Timer.ElapsedMicroseconds(), -1);
}

TEST_F(HiPerfTimerTest, NoFrequencyNoTimer) {
  FakeCounter.FrequencyWorks = false;
  try {
    THiPerfTimer Timer(FakePerfCounter());
    // Without this line a constructor that throws nothing would let the test pass.
    FAIL() << "constructed a timer without a counter";
  } catch (const EWin32Error& Error) {
    EXPECT_STREQ(Error.what(), "Невозможно инициализировать счетчик производительности");
  }
}

// The frequency is the divisor in the conversion, so the constructor must refuse 0 and negative
// values even when the query itself succeeds.
TEST_F(HiPerfTimerTest, NonPositiveFrequencyCountsAsNoCounter) {
  for (int64_t Frequency : {0LL, -1LL}) {
    FakeCounter.Frequency = Frequency;
    EXPECT_THROW(THiPerfTimer Timer(FakePerfCounter()), EWin32Error) << Frequency;
  }
}

// Uses the system's counter, hence no fixture. At 1 GHz a count is one nanosecond. Nothing runs
// between Start and Stop, so the elapsed time may round to 0 and only a step backwards fails.
TEST(HiPerfTimerSystem, RealCounterAdvances) {
  THiPerfTimer Timer;
  EXPECT_EQ(Timer.Frequency(), 1'000'000'000);
  Timer.Start();
  Timer.Stop();
  EXPECT_GE(Timer.StopCount(), Timer.StartCount());
  EXPECT_GE(Timer.ElapsedMicroseconds(), 0);
}

}  // namespace
}  // namespace sortbench
