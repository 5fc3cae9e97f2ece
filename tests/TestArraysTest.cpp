// Test arrays: the generator against values worked out independently from
// its definition, the shape of a shuffle, and the copies' independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>

#include "testing/TestArrays.h"
#include "tests/FakePerfCounter.h"

namespace sortbench {
namespace {

using Values = std::vector<int32_t>;

// Seeds handed out one per pair; the last one repeats when they run out.
std::deque<uint32_t> Seeds;
// Calls of ScriptedSeed since the last ScriptSeeds; shows how often a shuffle re-seeded.
int SeedReads = 0;

// Stands in for the counter as a seed source. The script must hold at least one seed, since
// front() of an empty deque is undefined. The last seed is never popped, so {1} gives 1 for ever
// and {1, 1, 0} gives 1, 1, 0, 0 and so on.
uint32_t ScriptedSeed() {
  ++SeedReads;
  const uint32_t Seed = Seeds.front();
  if (Seeds.size() > 1) Seeds.pop_front();
  return Seed;
}

// The script is shared by the whole file and outlives a test, so call this before each use of
// ScriptedSeed that needs a known sequence or a read count from zero.
void ScriptSeeds(std::deque<uint32_t> Values) {
  Seeds = std::move(Values);
  SeedReads = 0;
}

// Each draw first steps the state to state * 134775813 + 1, then takes the high 32 bits of state *
// range. From 0 the state becomes 1, and 100 >> 32 is 0; next it is 134775814, and 13477581400 >>
// 32 is 3.
TEST(RandomGenerator, DrawsFromStateZero) {
  TRandomGenerator Random(0);
  EXPECT_EQ(Random.Below(100), 0);
  EXPECT_EQ(Random.State(), 1u);
  EXPECT_EQ(Random.Below(100), 3);
  EXPECT_EQ(Random.Below(100), 86);
}

TEST(RandomGenerator, PairsAfterReseed) {
  struct TPair {
    uint32_t Seed;
    int32_t R;
    int32_t b;
    int32_t c;
  };
  // Worked out from S1 = seed * 134775813 + 1, b = S1 * R >> 32, and so on.
  const TPair Pairs[] = {{1, 9, 0, 7}, {0, 9, 0, 0}, {12345, 999, 384, 289},
                         {0xDEADBEEF, 99999, 37231, 17627}};
  // Both draws come from one seeding, so c checks the second step of the state as well. For seed 1
  // and R = 9 the first product, 134775814 * 9, is below 2^32 and gives 0; the second draw gives
  // 7.
  for (const TPair& P : Pairs) {
    TRandomGenerator Random;
    Random.Seed(P.Seed);
    EXPECT_EQ(Random.Below(P.R), P.b) << P.Seed;
    EXPECT_EQ(Random.Below(P.R), P.c) << P.Seed;
  }
}

// With a range of 0 or 1 the product stays below 2^32, so its high half is 0. The state must still
// move, or every later draw would shift.
TEST(RandomGenerator, BelowZeroOrOneIsZeroButAdvances) {
  TRandomGenerator Random(77);
  for (int32_t R : {0, 1}) {
    const uint32_t Before = Random.State();
    EXPECT_EQ(Random.Below(R), 0);
    EXPECT_NE(Random.State(), Before);
  }
}

// Both indices of a pair are drawn below N - 1, here 9, which is why each expected array ends in
// 9. With seeds 1, 1, 0 the exchange of places 0 and 7 is done, then undone, and the remaining
// pairs are (0, 0).
TEST(FillRandomArray, RecordedShuffles) {
  struct TCase {
    const char* Name;
    std::deque<uint32_t> Seeds;
    Values Expected;
  };
  const TCase Cases[] = {
      // Every pair is (0, 7); eleven exchanges leave it exchanged once.
      {"SeedOneEveryTime", {1}, {7, 1, 2, 3, 4, 5, 6, 0, 8, 9}},
      // b = c = 0 every time: nothing moves.
      {"SeedZeroEveryTime", {0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Two pairs from the same counter value undo each other.
      {"RepeatedSeedUndoes", {1, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"Digits", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5}, {2, 6, 0, 1, 3, 5, 4, 7, 8, 9}},
      {"Steps", {100, 107, 114, 121, 128, 135, 142, 149, 156, 163, 170},
       {3, 2, 8, 0, 1, 6, 5, 4, 7, 9}},
  };
  for (const TCase& Case : Cases) {
    ScriptSeeds(Case.Seeds);
    // Old contents of another length, which must not show in the result.
    IntArray A{99, 98};
    FillRandomArray(A, 10, &ScriptedSeed);
    EXPECT_EQ(A, Case.Expected) << Case.Name;
    EXPECT_EQ(SeedReads, 11) << Case.Name;  // one re-seed per pair, N + 1 pairs
  }
}

// One element leaves nothing to exchange. With two, the range is 1 and both indices are 0, so the
// order stays. With three, only the first two can change places, which leaves two possible
// results.
TEST(FillRandomArray, SmallSizes) {
  for (uint32_t Seed : {0u, 1u, 2u, 0x12345678u, 0xFFFFFFFFu}) {
    ScriptSeeds({Seed});
    IntArray A;
    FillRandomArray(A, 1, &ScriptedSeed);
    EXPECT_EQ(A, Values{0});
    FillRandomArray(A, 2, &ScriptedSeed);
    EXPECT_EQ(A, (Values{0, 1}));
    FillRandomArray(A, 3, &ScriptedSeed);
    EXPECT_EQ(A[2], 2);
    EXPECT_TRUE((A == Values{0, 1, 2}) || (A == Values{1, 0, 2}));
  }
}

// The real counter makes the order unpredictable, so only lasting properties are checked: sorting
// must give 0..N-1 with nothing lost or doubled, and N - 1 must still be last.
TEST(FillRandomArray, PermutationWithLastInPlace) {
  for (int32_t N : {4, 10, 100, 1000, 100000}) {
    IntArray A;
    FillRandomArray(A, N);  // the real counter
    ASSERT_EQ(A.size(), static_cast<std::size_t>(N));
    EXPECT_EQ(A.back(), N - 1) << N;
    IntArray Sorted = A;
    std::sort(Sorted.begin(), Sorted.end());
    Values Identity(static_cast<std::size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    EXPECT_EQ(Sorted, Identity) << N;
  }
}

// A size below one empties the array instead of leaving its old elements, even at the lowest int.
TEST(FillRandomArray, BelowOneGivesEmpty) {
  for (int32_t N : {0, -1, INT32_MIN}) {
    IntArray A{1, 2, 3};
    FillRandomArray(A, N);
    EXPECT_TRUE(A.empty()) << N;
  }
}

// The seed is the count cut to 32 bits, so 0x123456789ABCDEF0 gives 0x9ABCDEF0 and -1 gives all
// ones. When the counter fails, the tick count is used.
TEST(ReadSeed, LowBitsOfCounterOrTickCount) {
  test::FakeCounter = test::TFakeCounterState{};
  test::FakeCounter.Count = 0x123456789ABCDEF0LL;
  test::FakeCounter.TickCount = 4242;
  EXPECT_EQ(ReadSeed(test::FakePerfCounter()), 0x9ABCDEF0u);
  test::FakeCounter.Count = -1;
  EXPECT_EQ(ReadSeed(test::FakePerfCounter()), 0xFFFFFFFFu);
  test::FakeCounter.CounterWorks = false;
  EXPECT_EQ(ReadSeed(test::FakePerfCounter()), 4242u);
}

TEST(CopyArray, TakesSourceLengthAndOwnsItsElements) {
  IntArray Dest(100, 7);
  const IntArray Empty;
  CopyArray(Empty, Dest);
  EXPECT_TRUE(Dest.empty());

  IntArray Source{5, 4, 3, 2, 1};
  // Longer than the source, so the copy has to shrink it to five elements.
  Dest.assign(100, 7);
  CopyArray(Source, Dest);
  EXPECT_EQ(Dest, Source);
  Dest[0] = 99;
  EXPECT_EQ(Source[0], 5);

  CopyArray(Source, Source);  // copying onto itself keeps it
  EXPECT_EQ(Source, (Values{5, 4, 3, 2, 1}));
}

TEST(PrepareTestArrays, SevenEqualIndependentArrays) {
  // The same seeds as the "Digits" case, so the same order is expected. Eleven reads use up the
  // script: an array shuffled separately afterwards would see only 5s and come out different.
  ScriptSeeds({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5});
  IntArray Source, Quick, Binary, Straight, Selection, Shaker, Bubble{1, 2, 3};
  PrepareTestArrays(10, Source, Quick, Binary, Straight, Selection, Shaker, Bubble,
                    &ScriptedSeed);
  const Values Expected{2, 6, 0, 1, 3, 5, 4, 7, 8, 9};
  EXPECT_EQ(Source, Expected);
  IntArray* Working[] = {&Quick, &Binary, &Straight, &Selection, &Shaker, &Bubble};
  for (IntArray* W : Working) {
    EXPECT_EQ(*W, Expected);
  }
  // Marks one working array at a time with -1, a value no shuffle produces, and looks for it in
  // the source and the other five. Restoring the first element readies the next round.
  for (IntArray* W : Working) {
    (*W)[0] = -1;
    EXPECT_EQ(Source, Expected);
    for (IntArray* Other : Working) {
      if (Other != W) {
        EXPECT_NE((*Other)[0], -1);
      }
    }
    (*W)[0] = Expected[0];
  }
}

}  // namespace
}  // namespace sortbench
