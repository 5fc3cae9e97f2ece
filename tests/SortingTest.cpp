// The six methods: sorted output equal to std::sort's over many input shapes,
// and the exact counts of comparisons and stores that define each algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sorting/BinaryInsertionSortUnit.h"
#include "sorting/IntArray.h"
#include "sorting/BubbleSortUnit.h"
#include "sorting/QuickSortUnit.h"
#include "sorting/ShakerSortUnit.h"
#include "sorting/SortMethods.h"
#include "sorting/StraightInsertionSortUnit.h"
#include "sorting/StraightSelectionSortUnit.h"
#include "tests/CountingElement.h"

namespace sortbench {
namespace {

using test::TCountedArray;
using test::TCounts;
using Values = std::vector<int32_t>;

// ---------------------------------------------------------------------------
// Input shapes
// ---------------------------------------------------------------------------
struct TShape {
  // Becomes the tail of a parameterised test's name, where googletest accepts letters, digits and
  // underscores and wants no duplicates, so names here have no spaces.
  std::string Name;
  // Builds the input anew on each call; the random shapes use fixed seeds, so repeated calls in
  // one build give the same values.
  std::function<Values()> Make;
};

// The values 0 to N - 1, which is also what several tests below expect as the sorted result. N
// must not be negative, since the cast to size_t would turn it into a huge length.
Values Ascending(int32_t N) {
  Values V(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i) V[static_cast<std::size_t>(i)] = i;
  return V;
}

Values Descending(int32_t N) {
  Values V = Ascending(N);
  std::reverse(V.begin(), V.end());
  return V;
}

// Rises over the first N / 2 values, then falls to 0 from N - N / 2 - 1, so the length is N for
// odd and even N alike: 5 gives 0, 1, 2, 1, 0 and 4 gives 0, 1, 1, 0.
Values OrganPipe(int32_t N) {
  Values V;
  for (int32_t i = 0; i < N / 2; ++i) V.push_back(i);
  for (int32_t i = N - N / 2 - 1; i >= 0; --i) V.push_back(i);
  return V;
}

// Both bounds are inclusive. The standard fixes the output of mt19937 but not that of
// uniform_int_distribution, so another standard library may give other values; tests should derive
// their expectations from the input and not hard-code them.
Values Random(int32_t N, uint32_t Seed, int32_t Low, int32_t High) {
  std::mt19937 Engine(Seed);
  std::uniform_int_distribution<int32_t> Dist(Low, High);
  Values V(static_cast<std::size_t>(N));
  for (int32_t& X : V) X = Dist(Engine);
  return V;
}

// The sequence 1, 0, the odd values 3, 5, ..., then the even values 2, 4, ...
// (all below N): it drives the pending ranges of quick sort to High / 2.
Values QuickSortAdversary(int32_t N) {
  Values V{1, 0};
  for (int32_t x = 3; x < N; x += 2) V.push_back(x);
  for (int32_t x = 2; x < N; x += 2) V.push_back(x);
  // Changes the length only for N below 2, where the two starting values are already too many: 1
  // leaves {1} and 0 leaves nothing.
  V.resize(static_cast<std::size_t>(N));
  return V;
}

// The list is built on the first call and lives until the program ends. Being local to the
// function, it is ready even when the test suite below is instantiated during static
// initialisation, and references to its elements stay valid.
const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> All{
      {"Empty", [] { return Values{}; }},
      {"One", [] { return Values{42}; }},
      {"TwoDescending", [] { return Values{2, 1}; }},
      {"TwoAscending", [] { return Values{1, 2}; }},
      {"TwoEqual", [] { return Values{7, 7}; }},
      {"Ascending101", [] { return Ascending(101); }},
      {"Descending100", [] { return Descending(100); }},
      {"AllEqual99", [] { return Values(99, -5); }},
      {"OrganPipe77", [] { return OrganPipe(77); }},
      {"Extremes",
       [] { return Values{INT32_MAX, -1, INT32_MIN, 0, INT32_MAX, INT32_MIN, 1, -2147483647}; }},
      {"ExtremesRandom257",
       [] {
         Values V = Random(257, 7, -3, 3);
         // Of the seven values drawn, -3 and -2 become INT32_MIN, 2 and 3 become INT32_MAX, and
         // -1, 0 and 1 stay. The result mixes many equal extremes, which would expose a comparison
         // done by overflowing subtraction.
         for (int32_t& X : V) X = X < -1 ? INT32_MIN : (X > 1 ? INT32_MAX : X);
         return V;
       }},
      {"FewDistinct333", [] { return Random(333, 11, 0, 4); }},
      {"Random1", [] { return Random(1, 3, INT32_MIN, INT32_MAX); }},
      {"Random17", [] { return Random(17, 5, INT32_MIN, INT32_MAX); }},
      {"Random1001", [] { return Random(1001, 1234, INT32_MIN, INT32_MAX); }},
      {"Random4099", [] { return Random(4099, 99, -1000, 1000); }},
      {"QuickSortAdversary301", [] { return QuickSortAdversary(301); }},
  };
  return All;
}

// ---------------------------------------------------------------------------
// Every method sorts every shape exactly like std::sort
// ---------------------------------------------------------------------------
struct TSortCase {
  // Both fields are indices, into SortMethods and into Shapes().
  std::size_t Method;
  std::size_t Shape;
};

class SortsLikeStdSort : public ::testing::TestWithParam<TSortCase> {};

TEST_P(SortsLikeStdSort, SameValuesInOrder) {
  const TSortMethod& Method = SortMethods[GetParam().Method];
  const TShape& Shape = Shapes()[GetParam().Shape];
  const Values Input = Shape.Make();
  Values Expected = Input;
  std::sort(Expected.begin(), Expected.end());

  // Exactly sized heap storage, so AddressSanitizer sees any access past High.
  IntArray Actual = Input;
  Actual.shrink_to_fit();
  // An empty input is passed as a null pointer, so a method that touches an element before
  // checking High would crash here.
  Method.Sort(Actual.empty() ? nullptr : Actual.data(), HighOf(Actual));

  EXPECT_EQ(Actual, Expected) << Method.Name << " on " << Shape.Name;
}

// The full product of methods and shapes, taken from the sizes of both tables, so a method or
// shape added there is tested without a change here.
std::vector<TSortCase> AllSortCases() {
  std::vector<TSortCase> Cases;
  for (std::size_t m = 0; m < SortMethods.size(); ++m)
    for (std::size_t s = 0; s < Shapes().size(); ++s) Cases.push_back({m, s});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(AllMethods, SortsLikeStdSort, ::testing::ValuesIn(AllSortCases()),
                         [](const ::testing::TestParamInfo<TSortCase>& Info) {
                           return std::string(SortMethods[Info.param.Method].Name) + "_" +
                                  Shapes()[Info.param.Shape].Name;
                         });

TEST(SortMethodsTable, MethodsInReportOrder) {
  const char* Expected[] = {"QuickSort",  "BinaryInsertionSort", "StraightInsertionSort",
                            "StraightSelectionSort", "ShakerSort", "BubbleSort"};
  // Has to stop the test on a mismatch: with a longer table, the loop below would read past the
  // end of Expected.
  ASSERT_EQ(SortMethods.size(), std::size(Expected));
  for (std::size_t i = 0; i < SortMethods.size(); ++i) {
    EXPECT_EQ(SortMethods[i].Name, Expected[i]);
  }
}

// Where a routine lies in a page decides how fast it runs; they keep their
// places from build to build only while the first starts a page and the
// rest follow it in the library's order.
TEST(SortMethodsTable, RoutinesLieTogetherFromAPageStart) {
  const auto Address = [](void (*Routine)(int32_t*, int32_t)) {
    return reinterpret_cast<std::uintptr_t>(Routine);
  };
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kTogether = 64 * 1024;  // room for unoptimised builds
  const std::uintptr_t Start = Address(&QuickSort);
  EXPECT_EQ(Start % kPage, 0u);
  std::uintptr_t Previous = Start;
  for (const auto Routine : {&BinaryInsertionSort, &StraightInsertionSort, &StraightSelectionSort,
                             &ShakerSort, &BubbleSort}) {
    EXPECT_GT(Address(Routine), Previous);
    EXPECT_LT(Address(Routine) - Start, kTogether);
    Previous = Address(Routine);
  }
}

// ---------------------------------------------------------------------------
// Exact counts
// ---------------------------------------------------------------------------
long long Inversions(const Values& V) {
  long long Count = 0;
  for (std::size_t p = 0; p < V.size(); ++p)
    for (std::size_t q = p + 1; q < V.size(); ++q) Count += V[p] > V[q] ? 1 : 0;
  return Count;
}

// Sorts a counted copy of Input with Sort and returns what it did.
template <class Routine>
TCounts CountsOf(const Values& Input, Routine Sort) {
  TCountedArray A(Input);
  Sort(A.Data(), A.High());
  // Expected holds plain int32_t values, so the comparisons std::sort makes on it do not enter the
  // counts being measured.
  Values Expected = Input;
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(A.Values(), Expected);
  return A.Counts();
}

// Holds no empty input on purpose: with High = -1, formulas such as 2 * High would expect a
// negative number of stores. One element is the smallest case, with High = 0.
const std::vector<std::pair<std::string, Values>>& CountInputs() {
  static const std::vector<std::pair<std::string, Values>> Inputs{
      {"one", {9}},
      {"two descending", {2, 1}},
      {"ascending 50", Ascending(50)},
      {"descending 50", Descending(50)},
      {"all equal 40", Values(40, 3)},
      {"organ pipe 31", OrganPipe(31)},
      {"random 200", Random(200, 42, -50, 50)},
      {"random 129 wide", Random(129, 8, INT32_MIN, INT32_MAX)},
  };
  return Inputs;
}

TEST(StraightSelectionSortCounts, FixedComparisonsAndStoresWhateverTheInput) {
  for (const auto& [Name, Input] : CountInputs()) {
    const long long High = static_cast<long long>(Input.size()) - 1;
    const TCounts C = CountsOf(Input, StraightSelectionSortOf<test::TCounted>);
    // For 50 elements, High is 49: 49 * 50 / 2 = 1225 comparisons and 98 stores, whether the input
    // is ascending or descending.
    EXPECT_EQ(C.Comparisons, High * (High + 1) / 2) << Name;
    EXPECT_EQ(C.Stores, 2 * High) << Name;
  }
}

TEST(StraightInsertionSortCounts, OneStorePerInversionPlusOnePerStep) {
  for (const auto& [Name, Input] : CountInputs()) {
    const long long High = static_cast<long long>(Input.size()) - 1;
    // A step's scan stops on an element unless x is below everything before it.
    long long StoppedScans = 0;
    for (std::size_t i = 1; i < Input.size(); ++i) {
      // The range before i is never empty, as i starts at 1, so the iterator can be dereferenced.
      // An x equal to the minimum counts as stopped, because the scan halts on equal elements too.
      const int32_t Minimum = *std::min_element(Input.begin(), Input.begin() + static_cast<long>(i));
      StoppedScans += Input[i] >= Minimum ? 1 : 0;
    }
    const TCounts C = CountsOf(Input, StraightInsertionSortOf<test::TCounted>);
    // For {2, 1}: one inversion and High = 1 give 2 stores; no scan stops on an element, so there
    // is 1 comparison. Fifty ascending values have no inversions but 49 stopped scans, hence 49 of
    // each.
    EXPECT_EQ(C.Stores, Inversions(Input) + High) << Name;
    EXPECT_EQ(C.Comparisons, Inversions(Input) + StoppedScans) << Name;
  }
}

TEST(BinaryInsertionSortCounts, LogarithmicSearchAndOneStorePerInversionPlusOnePerStep) {
  for (const auto& [Name, Input] : CountInputs()) {
    const long long High = static_cast<long long>(Input.size()) - 1;
    long long Fewest = 0;
    long long Most = 0;
    for (long long i = 1; i <= High; ++i) {
      // Step i has i + 1 possible places for its element, so a halving search needs between the
      // floor and the ceiling of log2(i + 1) comparisons. With i = 2 that is 1 or 2, depending on
      // the data; with i = 3 it is exactly 2. Hence a range is checked below and not one exact
      // count.
      Fewest += static_cast<long long>(std::floor(std::log2(static_cast<double>(i + 1))));
      Most += static_cast<long long>(std::ceil(std::log2(static_cast<double>(i + 1))));
    }
    const TCounts C = CountsOf(Input, BinaryInsertionSortOf<test::TCounted>);
    EXPECT_EQ(C.Stores, Inversions(Input) + High) << Name;
    EXPECT_GE(C.Comparisons, Fewest) << Name;
    EXPECT_LE(C.Comparisons, Most) << Name;
  }
}

TEST(ShakerSortCounts, TwoStoresPerInversion) {
  for (const auto& [Name, Input] : CountInputs()) {
    const long long High = static_cast<long long>(Input.size()) - 1;
    const TCounts C = CountsOf(Input, ShakerSortOf<test::TCounted>);
    EXPECT_EQ(C.Stores, 2 * Inversions(Input)) << Name;
    // Only an upper limit, since the number of passes depends on the input; the tests below pin
    // exact counts for chosen inputs.
    EXPECT_LE(C.Comparisons, std::max(0LL, High * (High + 1) / 2)) << Name;
  }
}

TEST(ShakerSortCounts, AscendingTakesOneQuietDownwardPass) {
  const TCounts C = CountsOf(Ascending(64), ShakerSortOf<test::TCounted>);
  // 64 elements have 63 neighbouring pairs, so this leaves no room for any comparison after the
  // first pass.
  EXPECT_EQ(C.Comparisons, 63);
  EXPECT_EQ(C.Stores, 0);
}

TEST(ShakerSortCounts, DescendingComparesEveryPairOnce) {
  const long long n = 60;
  const TCounts C = CountsOf(Descending(static_cast<int32_t>(n)), ShakerSortOf<test::TCounted>);
  // Each of the 60 * 59 / 2 = 1770 pairs is an inversion, so each comparison leads to an exchange
  // and the stores come to 3540.
  EXPECT_EQ(C.Comparisons, n * (n - 1) / 2);
  EXPECT_EQ(C.Stores, n * (n - 1));
}

TEST(ShakerSortCounts, BoundsFollowTheLastExchange) {
  // Downward pass: 4 comparisons, exchanges at j = 4 and j = 1, so k = 1.
  // L = 2; upward pass over j = 2..4: 3 comparisons, no exchange, k stays 1;
  // R = 0 < L, done. Seven comparisons in all.
  const TCounts C = CountsOf(Values{1, 0, 2, 4, 3}, ShakerSortOf<test::TCounted>);
  EXPECT_EQ(C.Comparisons, 7);
  // The two inversions, (1, 0) and (4, 3), take one exchange each, at two stores apiece.
  EXPECT_EQ(C.Stores, 4);
}

TEST(BubbleSortCounts, AllPassesOverAllPairsAndTwoStoresPerInversion) {
  for (const auto& [Name, Input] : CountInputs()) {
    const long long High = static_cast<long long>(Input.size()) - 1;
    const TCounts C = CountsOf(Input, BubbleSortOf<test::TCounted>);
    // High + 1 passes of High comparisons: 50 elements take 50 * 49 = 2450 even when already
    // sorted. Stopping early or shortening later passes would break this expectation.
    EXPECT_EQ(C.Comparisons, (High + 1) * High) << Name;
    EXPECT_EQ(C.Stores, 2 * Inversions(Input)) << Name;
  }
}

// High = -1 or 0: the elementary methods read and write nothing.
TEST(ElementaryMethods, ReadNothingBelowTwoElements) {
  using Routine = void (*)(test::TCounted*, int32_t);
  // Quick sort is left out because it does work on a single element: its "One" case below expects
  // two comparisons and two stores.
  const std::pair<const char*, Routine> Methods[] = {
      {"BinaryInsertionSort", &BinaryInsertionSortOf<test::TCounted>},
      {"StraightInsertionSort", &StraightInsertionSortOf<test::TCounted>},
      {"StraightSelectionSort", &StraightSelectionSortOf<test::TCounted>},
      {"ShakerSort", &ShakerSortOf<test::TCounted>},
      {"BubbleSort", &BubbleSortOf<test::TCounted>},
  };
  for (const auto& [Name, Sort] : Methods) {
    Sort(nullptr, -1);  // any access would fault
    TCountedArray One(Values{5});
    Sort(One.Data(), 0);
    EXPECT_EQ(One.Counts().Reads, 0) << Name;
    EXPECT_EQ(One.Counts().Stores, 0) << Name;
    EXPECT_EQ(One.Values(), Values{5}) << Name;
  }
}

// ---------------------------------------------------------------------------
// Quick sort: exact small cases, pending ranges, exceptions
// ---------------------------------------------------------------------------
struct TQuickCase {
  const char* Name;
  Values Input;
  long long Comparisons;
  long long Stores;
  // The most ranges waiting at one time. The initial range counts, so a single element already
  // gives 1, while an empty input gives 0.
  std::size_t PeakPending;
};

class QuickSortCounts : public ::testing::TestWithParam<TQuickCase> {};

TEST_P(QuickSortCounts, ExactWork) {
  const TQuickCase& Case = GetParam();
  TCountedArray A(Case.Input);
  // The stack is passed in by the test so that its peak and its final count can be read after the
  // sort.
  TSortRangeStack Pending;
  QuickSortOf(A.Data(), A.High(), Pending);
  Values Expected = Case.Input;
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(A.Values(), Expected);
  // In the "One" case the element is its own pivot: each scan compares once and stops, then the
  // element is exchanged with itself, making two comparisons and two stores.
  EXPECT_EQ(A.Counts().Comparisons, Case.Comparisons);
  EXPECT_EQ(A.Counts().Stores, Case.Stores);
  EXPECT_EQ(Pending.Peak(), Case.PeakPending);
  EXPECT_EQ(Pending.Count(), 0u);
}

// Worked by hand from the algorithm: scans stop on elements equal to the
// pivot, and i = j still exchanges the element with itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickSortCounts,
    ::testing::Values(TQuickCase{"Empty", {}, 0, 0, 0},
                      TQuickCase{"One", {4}, 2, 2, 1},
                      TQuickCase{"TwoDescending", {2, 1}, 2, 2, 1},
                      TQuickCase{"TwoAscending", {1, 2}, 3, 2, 1},
                      // pivot 2: i stops at 0, j at 2, exchange the middle with
                      // itself; left part {1}, right part {3}: nothing pushed.
                      TQuickCase{"ThreeAscending", {1, 2, 3}, 4, 2, 1},
                      // pivot 5 at index 1: swap(0,2) then i=j=1 self-swap.
                      TQuickCase{"ThreeMixed", {9, 5, 1}, 4, 4, 1}),
    [](const ::testing::TestParamInfo<TQuickCase>& Info) { return std::string(Info.param.Name); });

TEST(QuickSortPending, NineElementExampleReachesFour) {
  // The same sequence QuickSortAdversary(9) builds; High is 8, so half of it is 4.
  TCountedArray A(Values{1, 0, 3, 5, 7, 2, 4, 6, 8});
  TSortRangeStack Pending;
  QuickSortOf(A.Data(), A.High(), Pending);
  EXPECT_EQ(A.Values(), Ascending(9));
  EXPECT_EQ(Pending.Peak(), 4u);
}

TEST(QuickSortPending, AdversaryReachesHalfHighWithQuadraticComparisons) {
  for (int32_t n : {3, 4, 9, 10, 51, 200, 1001}) {
    TCountedArray A(QuickSortAdversary(n));
    TSortRangeStack Pending;
    QuickSortOf(A.Data(), A.High(), Pending);
    EXPECT_EQ(A.Values(), Ascending(n)) << n;
    // Integer division, so odd and even lengths share a peak: 9 and 10 both reach 4, while 1001
    // reaches 500.
    EXPECT_EQ(Pending.Peak(), static_cast<std::size_t>((n - 1) / 2)) << n;
    // Shorter inputs cannot tell quadratic growth from n log2 n: at 51 the limit is 325 against
    // roughly 289, but at 200 it is 5000 against roughly 1529.
    if (n >= 200) {
      EXPECT_GT(A.Counts().Comparisons, static_cast<long long>(n) * n / 8) << n;
    }
  }
}

TEST(QuickSortPending, NeverAboveHalfHighOnOtherInputs) {
  for (const TShape& Shape : Shapes()) {
    const Values Input = Shape.Make();
    // For one or two elements HighOf(A) / 2 is 0, yet the initial range alone makes the peak 1, so
    // the limit holds only from three elements on.
    if (Input.size() < 3) continue;
    IntArray A = Input;
    TSortRangeStack Pending;
    QuickSortOf(A.data(), HighOf(A), Pending);
    EXPECT_LE(Pending.Peak(), static_cast<std::size_t>(HighOf(A) / 2)) << Shape.Name;
  }
}

TEST(QuickSortPending, AllEqualHalvesTheRanges) {
  // A power of two, so that the ranges split evenly down to single elements. In a range of odd
  // length the middle element would be exchanged with itself, and the exact counts below would no
  // longer fit.
  const int32_t n = 1024;
  TCountedArray A(Values(n, 1));
  TSortRangeStack Pending;
  QuickSortOf(A.Data(), A.High(), Pending);
  EXPECT_LT(Pending.Peak(), 11u);  // the first range, then fewer than log2 n
  // Both scans stop at once, so a range of m elements takes m/2 exchanges of
  // two comparisons and two stores each, and halves: ten levels of 512.
  EXPECT_EQ(A.Counts().Stores, 10 * 512 * 2);
  EXPECT_EQ(A.Counts().Comparisons, 10 * 512 * 2);
}

TEST(QuickSortPending, AscendingMovesNothing) {
  const Values Input = Ascending(100);
  IntArray A = Input;
  QuickSort(A.data(), HighOf(A));
  // Compares values, not stores: elements may still be exchanged with themselves, which writes
  // without changing anything.
  EXPECT_EQ(A, Input);
}

TEST(QuickSortFailure, ExceptionPassesAndReleasesEveryRange) {
  // Throwing from ever later comparisons stops the sort with ranges pending;
  // the stack still releases them (LeakSanitizer checks in the asan build),
  // and the array holds its values, moved only by whole exchanges.
  const Values Input = Random(300, 77, 0, 1000);
  Values Sorted = Input;
  std::sort(Sorted.begin(), Sorted.end());
  // From the very first comparison to deep in the sort. The input must need at least 2000
  // comparisons, or the last round would finish without throwing and fail.
  for (long long Stop : {1LL, 2LL, 37LL, 500LL, 2000LL}) {
    TCountedArray A(Input);
    // Counts is a static member of TCounted, so the limit is not tied to this array but applies to
    // the element type as a whole.
    test::TCounted::Counts.ThrowAtComparison = Stop;
    TSortRangeStack Pending;
    EXPECT_THROW(QuickSortOf(A.Data(), A.High(), Pending), std::runtime_error) << Stop;
    Values After = A.Values();
    // The interrupted array is only partly ordered, so both sides are sorted before comparing;
    // this shows that no value was lost or duplicated.
    std::sort(After.begin(), After.end());
    EXPECT_EQ(After, Sorted) << Stop;
  }
}

}  // namespace
}  // namespace sortbench
