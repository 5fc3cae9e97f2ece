// The lab's operation counts: the counting element against counts worked by
// hand, every relation of the six methods over a table of inputs and over
// all small inputs, checks that fail when a count is off, the inversion
// count, stability, planted faults the checks must catch, and the lines a
// run's failed checks are reported in.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Stability.h"
#include "lab/instrument/Counting.h"
#include "lab/plan/Methods.h"
#include "lab/record/Results.h"

namespace sortbench::lab {
namespace {

using TValues = std::vector<int32_t>;

const std::vector<std::string> kSixIds{
    "quick", "binary-insertion", "straight-insertion", "straight-selection", "shaker", "bubble"};

const TLabMethod& Method(const std::string& Id) {
  const TLabMethod* Found = FindLabMethod(Id);
  if (Found == nullptr) {
    throw std::logic_error("no method " + Id);
  }
  return *Found;
}

// Tests may run more than once in one process (--gtest_repeat).
void RegisterOnce(TLabMethod Planted) {
  if (FindLabMethod(Planted.Id) == nullptr) {
    RegisterExtraMethod(std::move(Planted));
  }
}

TValues Ascending(int32_t N) {
  TValues V(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i)
    V[static_cast<std::size_t>(i)] = i;
  return V;
}

TValues Descending(int32_t N) {
  TValues V = Ascending(N);
  std::reverse(V.begin(), V.end());
  return V;
}

TValues Random(int32_t N, uint32_t Seed, int32_t Low, int32_t High) {
  std::mt19937 Engine(Seed);
  std::uniform_int_distribution<int32_t> Dist(Low, High);
  TValues V(static_cast<std::size_t>(N));
  for (int32_t& X : V)
    X = Dist(Engine);
  return V;
}

std::string Describe(const TCountCheck& Check) {
  return Check.Quantity + ": measured " + std::to_string(Check.Measured) + ", expected " +
         std::to_string(Check.Low) + ".." + std::to_string(Check.High) + " (" + Check.Formula + ")";
}

// Every check of Method over Input passed; the failures are listed if not.
void ExpectCountsHold(const std::string& Id, const TValues& Input) {
  const std::optional<TCellCounts> Cell = CountCell(Method(Id), Input);
  ASSERT_TRUE(Cell.has_value()) << Id;
  ASSERT_FALSE(Cell->Checks.empty()) << Id;
  for (const TCountCheck& Check : Cell->Checks) {
    EXPECT_TRUE(Check.Passed) << Id << " " << Describe(Check);
  }
}

// ---------------------------------------------------------------------------
// The counting element, against counts worked by hand
// ---------------------------------------------------------------------------
struct THandCase {
  const char* Id;
  TOperationCounts Expected;
};

// {3, 1, 2}, traced through each routine: every operator<, every write into
// the array, every copy out of it (pivot, exchange temporary, inserted key,
// minimum, carried and neighbour elements).
TEST(CountingElement, CountsWorkedByHandOnThreeElements) {
  const THandCase Cases[] = {
      // two partitions (pivots 1 and 3), one exchange each; {1, 2} pending
      {"quick", {5, 4, 8, 1}},
      {"binary-insertion", {3, 4, 6, 0}},
      {"straight-insertion", {3, 4, 6, 0}},
      // minima 1 then 2 found after the first copy of each step
      {"straight-selection", {3, 4, 8, 0}},
      // one round: down pass (2 reads, 1 exchange), up pass (1 read, 1 exchange)
      {"shaker", {3, 4, 9, 0}},
      // three passes of two comparisons, 1 + 2 copies out each
      {"bubble", {6, 4, 13, 0}},
  };
  const TValues Input{3, 1, 2};
  for (const THandCase& Case : Cases) {
    EXPECT_EQ(Method(Case.Id).Count(Input), Case.Expected) << Case.Id;
  }
}

TEST(CountingElement, CountsOnEachThreadApart) {
  const TValues Input = Random(400, 7, 0, 1000);
  const TCountRoutine Count = Method("bubble").Count;
  const TOperationCounts Alone = Count(Input);
  std::vector<TOperationCounts> Seen(4);
  {
    std::vector<std::jthread> Threads;
    for (TOperationCounts& Result : Seen) {
      Threads.emplace_back([&Result, &Input, Count] { Result = Count(Input); });
    }
  }
  for (const TOperationCounts& Result : Seen) {
    EXPECT_EQ(Result, Alone);
  }
}

// ---------------------------------------------------------------------------
// The relations of the six methods
// ---------------------------------------------------------------------------
struct TInputCase {
  const char* Name;
  TValues Input;
};

const std::vector<TInputCase>& InputCases() {
  static const std::vector<TInputCase> Cases{
      {"Empty", {}},
      {"One", {42}},
      {"TwoAscending", {1, 2}},
      {"TwoDescending", {2, 1}},
      {"TwoEqual", {5, 5}},
      {"Ascending", Ascending(20)},
      {"Descending", Descending(21)},
      {"Equal", TValues(16, 3)},
      {"Random7", Random(7, 1, -5, 5)},
      {"Random16", Random(16, 2, 0, 100)},
      {"Random33", Random(33, 3, INT_MIN, INT_MAX)},
      {"Random100", Random(100, 4, 0, 1000)},
      {"Random257FewKeys", Random(257, 5, 0, 4)},
  };
  return Cases;
}

class CountRelations : public ::testing::TestWithParam<std::string> {};

TEST_P(CountRelations, HoldOnEveryInputShape) {
  for (const TInputCase& Case : InputCases()) {
    SCOPED_TRACE(Case.Name);
    ExpectCountsHold(GetParam(), Case.Input);
  }
}

// Every sequence of up to 6 keys from {0, 1, 2} and every permutation of 7
// and of 8: all orders of ties and of distinct keys a small sort can meet.
TEST_P(CountRelations, HoldOnEverySmallInput) {
  for (int32_t N = 0; N <= 6; ++N) {
    TValues Input(static_cast<std::size_t>(N), 0);
    for (;;) {
      ExpectCountsHold(GetParam(), Input);
      if (HasFailure()) {
        return;  // one failing input says enough
      }
      std::size_t Digit = 0;
      while (Digit < Input.size() && Input[Digit] == 2)
        Input[Digit++] = 0;
      if (Digit == Input.size())
        break;
      ++Input[Digit];
    }
  }
  for (const int32_t N : {7, 8}) {
    TValues Input = Ascending(N);
    do {
      ExpectCountsHold(GetParam(), Input);
      if (HasFailure()) {
        return;
      }
    } while (std::next_permutation(Input.begin(), Input.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Six, CountRelations, ::testing::ValuesIn(kSixIds),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                           std::string Name = Info.param;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

const TCountCheck& CheckOf(const TCellCounts& Cell, const std::string& Quantity) {
  for (const TCountCheck& Check : Cell.Checks) {
    if (Check.Quantity == Quantity)
      return Check;
  }
  throw std::logic_error("no check of " + Quantity);
}

TEST(CountRelations, ShakerIsExactWhereTheInputDecidesIt) {
  const TCellCounts Sorted = *CountCell(Method("shaker"), TValues{1, 2, 2, 3, 7, 7, 9});
  EXPECT_EQ(CheckOf(Sorted, "comparisons").Kind, TCheckKind::Exact);
  EXPECT_EQ(CheckOf(Sorted, "comparisons").Measured, 6);
  const TCellCounts Reversed = *CountCell(Method("shaker"), Descending(12));
  EXPECT_EQ(CheckOf(Reversed, "comparisons").Kind, TCheckKind::Exact);
  EXPECT_EQ(CheckOf(Reversed, "comparisons").Measured, 66);
  const TCellCounts Shuffled = *CountCell(Method("shaker"), Random(50, 9, 0, 100));
  EXPECT_EQ(CheckOf(Shuffled, "comparisons").Kind, TCheckKind::Bounds);
}

// Ascending keys send every search right, the shortest way down; reversed
// keys send it left, the longest: the two sums are both reached.
TEST(CountRelations, BinaryInsertionBoundsAreReachedAtBothEnds) {
  const TCountCheck Shortest =
      CheckOf(*CountCell(Method("binary-insertion"), Ascending(40)), "comparisons");
  EXPECT_EQ(Shortest.Measured, Shortest.Low);
  const TCountCheck Longest =
      CheckOf(*CountCell(Method("binary-insertion"), Descending(40)), "comparisons");
  EXPECT_EQ(Longest.Measured, Longest.High);
  EXPECT_LT(Shortest.Low, Shortest.High);
}

// The first range is pending alone for n = 1 and 2, above floor((n-1)/2) = 0;
// from n = 3 the bound floor((n-1)/2) is reached by some order of the keys.
TEST(CountRelations, QuickSortPendingBoundIsTheTightestOne) {
  EXPECT_EQ(Method("quick").Count(TValues{}).PeakPending, 0);
  for (int32_t N = 1; N <= 8; ++N) {
    TValues Input = Ascending(N);
    int64_t Peak = 0;
    do {
      Peak = std::max(Peak, Method("quick").Count(Input).PeakPending);
    } while (std::next_permutation(Input.begin(), Input.end()));
    EXPECT_EQ(Peak, std::max(1, (N - 1) / 2)) << "n = " << N;
  }
}

// A check that cannot fail would pass a broken routine: move each counted
// quantity just outside its bounds and the check must say so.
TEST(CountRelations, EachCheckFailsJustOutsideItsBounds) {
  const TValues Input = Random(40, 11, 0, 30);
  for (const std::string& Id : kSixIds) {
    const TLabMethod& M = Method(Id);
    const TOperationCounts Real = M.Count(Input);
    const int64_t Inversions = CountInversions(Input);
    for (const TCountCheck& Check : CheckCounts(M.Formula, Input, Real, Inversions)) {
      for (const int64_t Off : {Check.Low - 1, Check.High + 1}) {
        TOperationCounts Wrong = Real;
        int64_t& Field = Check.Quantity == "comparisons" ? Wrong.Comparisons
                         : Check.Quantity == "stores"    ? Wrong.Stores
                         : Check.Quantity == "moves"     ? Wrong.Moves
                                                         : Wrong.PeakPending;
        Field = Off;
        const std::vector<TCountCheck> Again = CheckCounts(M.Formula, Input, Wrong, Inversions);
        const auto Same = std::find_if(Again.begin(), Again.end(), [&](const TCountCheck& C) {
          return C.Quantity == Check.Quantity;
        });
        ASSERT_NE(Same, Again.end());
        EXPECT_FALSE(Same->Passed) << Id << " " << Describe(*Same);
      }
    }
  }
}

TEST(CountRelations, ReferencesAreCountedWithoutChecks) {
  const TValues Input = Random(300, 12, 0, 50);
  for (const char* Id : {"std-sort", "std-stable-sort"}) {
    const std::optional<TCellCounts> Cell = CountCell(Method(Id), Input);
    ASSERT_TRUE(Cell.has_value()) << Id;
    EXPECT_GT(Cell->Counts.Comparisons, 0) << Id;
    EXPECT_GE(Cell->Counts.Moves, Cell->Counts.Stores) << Id;
    EXPECT_TRUE(Cell->Checks.empty()) << Id;
    EXPECT_EQ(Cell->Inversions, CountInversions(Input));
  }
}

// ---------------------------------------------------------------------------
// Planted faults
// ---------------------------------------------------------------------------
// Straight insertion that writes the key back before its scan: sorts
// correctly, but one store per step too many.
template <class T>
void ExtraStoreInsertionOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T x = A[i];
    A[i] = x;
    int32_t j = i - 1;
    while (j >= 0 && x < A[j]) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = x;
  }
}

// Straight insertion that also moves each key past its equals.
template <class T>
void InsertBeforeEqualsOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T x = A[i];
    int32_t j = i - 1;
    while (j >= 0 && !(A[j] < x)) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = x;
  }
}

TEST(PlantedFaults, ExtraStoreFailsTheStoresCheck) {
  RegisterOnce({"planted-extra-store", "ExtraStoreInsertion", &ExtraStoreInsertionOf<int32_t>,
                &CountOperations<&ExtraStoreInsertionOf<TCountedKey>>,
                &StabilityOf<&ExtraStoreInsertionOf<TTaggedKey>>, TCountFormula::StraightInsertion,
                TGrowthClass::NSquared, false, true});
  const std::optional<TCellCounts> Cell =
      CountCell(Method("planted-extra-store"), Random(60, 13, 0, 100));
  ASSERT_TRUE(Cell.has_value());
  EXPECT_FALSE(Cell->AllPassed());
  EXPECT_FALSE(CheckOf(*Cell, "stores").Passed);
  EXPECT_EQ(CheckOf(*Cell, "stores").Measured - CheckOf(*Cell, "stores").High, 59);
  EXPECT_TRUE(CheckOf(*Cell, "comparisons").Passed);
}

TEST(PlantedFaults, MethodWithoutCountRoutineIsLeftUncounted) {
  RegisterOnce({"planted-uncounted", "Uncounted", &ExtraStoreInsertionOf<int32_t>, nullptr, nullptr,
                TCountFormula::StraightInsertion, TGrowthClass::NSquared, false, true});
  EXPECT_FALSE(CountCell(Method("planted-uncounted"), TValues{2, 1}).has_value());
  EXPECT_TRUE(CheckStability({"planted-uncounted"}, 1).empty());
}

TEST(PlantedFaults, UnstableInsertionIsReportedNotStable) {
  RegisterOnce({"planted-unstable", "InsertBeforeEquals", &InsertBeforeEqualsOf<int32_t>,
                &CountOperations<&InsertBeforeEqualsOf<TCountedKey>>,
                &StabilityOf<&InsertBeforeEqualsOf<TTaggedKey>>, TCountFormula::None,
                TGrowthClass::NSquared, false, true});
  const std::vector<TStabilityRow> Rows = CheckStability({"planted-unstable"}, 3);
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_TRUE(Rows[0].Expected);
  EXPECT_FALSE(Rows[0].Result.Stable);
  EXPECT_FALSE(Rows[0].Result.CounterExample.empty());
}

// ---------------------------------------------------------------------------
// What a run's counts and stability say is wrong
// ---------------------------------------------------------------------------
TCountCheck Check(const std::string& Quantity, bool Passed, int64_t Measured,
                  const std::string& Formula) {
  TCountCheck Result;
  Result.Quantity = Quantity;
  Result.Kind = TCheckKind::Exact;
  Result.Passed = Passed;
  Result.Measured = Measured;
  Result.Formula = Formula;
  return Result;
}

// Method is the cell's name ("quick#2" for a second entry), the one lines use.
TCell CountedCell(const std::string& Method, const std::string& Pattern, int32_t N,
                  std::vector<TCountCheck> Checks) {
  TCell Cell;
  Cell.Method = Method;
  Cell.MethodId = Method.substr(0, Method.find('#'));
  Cell.Pattern = Pattern;
  Cell.N = N;
  Cell.Counts = TCellCounts{};
  Cell.Counts->Checks = std::move(Checks);
  return Cell;
}

TStabilityRow StabilityRow(const std::string& Method, bool Stable, bool Expected) {
  return {Method, {Stable, Stable ? "" : "key 1: positions 1 and 0 swapped order"}, Expected};
}

struct TFailureCase {
  const char* Name;
  std::vector<TCell> Cells;
  std::vector<TStabilityRow> Stability;
  std::vector<std::string> Lines;
};

TEST(CountFailures, OneLinePerFailedCheckThenPerBrokenPromiseOfStability) {
  TCell Uncounted = CountedCell("bubble", "random", 10, {});
  Uncounted.Counts.reset();
  const TFailureCase Cases[] = {
      {"AllWell",
       {CountedCell("quick", "random", 100, {Check("comparisons", true, 640, "within bounds")}),
        Uncounted},
       // Only a promised stability can be broken: selection is not promised.
       {StabilityRow("bubble", true, true), StabilityRow("straight-selection", false, false),
        StabilityRow("quick", true, false)},
       {}},
      {"FailedChecksInCellOrder",
       {CountedCell("shaker", "ascending", 100'000,
                    {Check("comparisons", true, 99'999, "n-1"),
                     Check("stores", false, 4'999'950'001, "inversions")}),
        CountedCell("quick#2", "random", 10,
                    {Check("pending ranges", false, 6, "floor((n-1)/2)")})},
       {},
       {"shaker on ascending, N = 100000: stores 4999950001, must be inversions",
        "quick#2 on random, N = 10: pending ranges 6, must be floor((n-1)/2)"}},
      {"BrokenStabilityAfterTheChecks",
       {CountedCell("bubble", "random", 10, {Check("comparisons", false, 44, "n(n-1)/2")})},
       {StabilityRow("straight-selection", false, false), StabilityRow("bubble", false, true)},
       {"bubble on random, N = 10: comparisons 44, must be n(n-1)/2",
        "bubble must be stable: key 1: positions 1 and 0 swapped order"}},
  };
  for (const TFailureCase& Case : Cases) {
    TRunResult Run;
    Run.Cells = Case.Cells;
    Run.Stability = Case.Stability;
    EXPECT_EQ(CountFailures(Run), Case.Lines) << Case.Name;
  }
}

// ---------------------------------------------------------------------------
// Inversions
// ---------------------------------------------------------------------------
int64_t BruteForceInversions(const TValues& V) {
  int64_t Count = 0;
  for (std::size_t p = 0; p < V.size(); ++p)
    for (std::size_t q = p + 1; q < V.size(); ++q)
      Count += V[p] > V[q] ? 1 : 0;
  return Count;
}

TEST(CountInversions, AgreesWithEveryPairCountedDirectly) {
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    const int32_t N = static_cast<int32_t>(Seed * 7 % 300);
    const bool FewKeys = Seed % 2 == 0;
    const TValues V = FewKeys ? Random(N, Seed, -3, 3) : Random(N, Seed, INT_MIN, INT_MAX);
    EXPECT_EQ(CountInversions(V), BruteForceInversions(V)) << "seed " << Seed << ", n " << N;
  }
  EXPECT_EQ(CountInversions(TValues{}), 0);
  EXPECT_EQ(CountInversions(TValues(50, 7)), 0);
  EXPECT_EQ(CountInversions(TValues{INT_MAX, INT_MIN}), 1);
}

TEST(CountInversions, ReversedHundredThousandNeedsSixtyFourBits) {
  EXPECT_EQ(CountInversions(Descending(100'000)), 4'999'950'000LL);
}

// ---------------------------------------------------------------------------
// Count per growth class
// ---------------------------------------------------------------------------
TEST(CountPerClass, DividesByTheClassAndLeavesZeroWhereItIsZero) {
  EXPECT_DOUBLE_EQ(CountPerClass(10240, 1024, TGrowthClass::NLogN), 1.0);
  EXPECT_DOUBLE_EQ(CountPerClass(4950, 100, TGrowthClass::NSquared), 0.495);
  EXPECT_EQ(CountPerClass(2, 1, TGrowthClass::NLogN), 0.0);
  EXPECT_EQ(CountPerClass(0, 0, TGrowthClass::NSquared), 0.0);
  EXPECT_THROW(CountPerClass(1, -1, TGrowthClass::NSquared), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Stability
// ---------------------------------------------------------------------------
TEST(Stability, EachMethodIsWhatItMustBeForEverySeed) {
  std::vector<std::string> Ids = kSixIds;
  Ids.push_back("std-stable-sort");
  for (const uint64_t Seed : {1ULL, 2ULL, 0xDEADBEEFULL}) {
    const std::vector<TStabilityRow> Rows = CheckStability(Ids, Seed);
    ASSERT_EQ(Rows.size(), Ids.size());
    for (const TStabilityRow& Row : Rows) {
      SCOPED_TRACE(Row.Method + ", seed " + std::to_string(Seed));
      EXPECT_EQ(Row.Expected, Method(Row.Method).StableExpected);
      EXPECT_EQ(Row.Result.Stable, Row.Expected) << Row.Result.CounterExample;
      if (!Row.Result.Stable) {
        // The element that came first sits later in the input.
        int Key = 0;
        int First = 0;
        int Second = 0;
        int Read = 0;
        const std::string& Text = Row.Result.CounterExample;
        ASSERT_EQ(std::sscanf(Text.c_str(), "key %d: positions %d and %d swapped order%n", &Key,
                              &First, &Second, &Read),
                  3)
            << Text;
        EXPECT_EQ(static_cast<std::size_t>(Read), Text.size()) << Text;
        EXPECT_GT(First, Second) << Text;
      } else {
        EXPECT_TRUE(Row.Result.CounterExample.empty());
      }
    }
  }
}

TEST(Stability, SelectionCarriesTheFirstKeyPastItsEqual) {
  // The minimum 0 is exchanged with the first 1, which lands behind the second.
  const TStability Result = Method("straight-selection").Stability(TValues{1, 1, 0});
  EXPECT_FALSE(Result.Stable);
  EXPECT_EQ(Result.CounterExample, "key 1: positions 1 and 0 swapped order");
}

TEST(Stability, MethodNamedTwiceGetsOneRowAndUnknownIdThrows) {
  EXPECT_EQ(CheckStability({"bubble", "bubble"}, 5).size(), 1u);
  EXPECT_THROW(CheckStability({"bubble", "no-such-method"}, 5), std::invalid_argument);
}

struct TJudgeCase {
  const char* Name;
  std::vector<TTaggedKey> Output;  // of the keys {4, 2, 2}
  bool Stable;
  std::string CounterExample;
};

// An output that is not the input sorted is never called stable.
TEST(Stability, JudgeNamesTheFirstFault) {
  const TValues Keys{4, 2, 2};
  const TJudgeCase Cases[] = {
      {"Stable", {{2, 1}, {2, 2}, {4, 0}}, true, ""},
      {"EqualsSwapped", {{2, 2}, {2, 1}, {4, 0}}, false, "key 2: positions 2 and 1 swapped order"},
      {"OutOfOrder",
       {{2, 1}, {4, 0}, {2, 2}},
       false,
       "output out of order at index 2: key 4 before key 2"},
      {"Duplicated",
       {{2, 1}, {2, 1}, {4, 0}},
       false,
       "output does not hold the input's elements: key 2 from position 1"},
      {"Altered",
       {{2, 1}, {3, 2}, {4, 0}},
       false,
       "output does not hold the input's elements: key 3 from position 2"},
      {"Lost", {{2, 1}, {4, 0}}, false, "output has 2 elements, input 3"},
  };
  for (const TJudgeCase& Case : Cases) {
    const TStability Result = JudgeStability(Keys, Case.Output);
    EXPECT_EQ(Result.Stable, Case.Stable) << Case.Name;
    EXPECT_EQ(Result.CounterExample, Case.CounterExample) << Case.Name;
  }
}

}  // namespace
}  // namespace sortbench::lab
