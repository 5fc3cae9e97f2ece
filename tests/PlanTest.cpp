// Plans and input patterns: what a plan refuses, and the property that
// defines each pattern, reproducible from a seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "lab/plan/Patterns.h"
#include "lab/plan/Plan.h"
#include "lab/plan/SizeList.h"
#include "testing/TestArrays.h"

namespace sortbench::lab {
namespace {

// Spoil is a plain function pointer, so the rows' lambdas cannot capture: a row that needs a
// longer value builds it inside its own lambda.
struct TBadPlan {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold nothing
  // but letters, digits and underscores.
  const char* Name;
  void (*Spoil)(TPlan&);
  const char* MessagePart;  // the bad item or the choices must be named
};

// The rows are applied to the default plan, which another test finds valid, so a refusal comes
// from the one thing a row spoils. UnknownMethod appends to the good methods: one bad entry among
// them is enough.
const TBadPlan kBadPlans[] = {
    {"NoMethods", [](TPlan& P) { P.Methods.clear(); }, "valid: quick, binary-insertion"},
    {"UnknownMethod", [](TPlan& P) { P.Methods.push_back("heap"); }, "\"heap\""},
    {"NoPatterns", [](TPlan& P) { P.Patterns.clear(); }, "valid: shuffle, random"},
    {"UnknownPattern", [](TPlan& P) { P.Patterns = {"zigzag"}; }, "\"zigzag\""},
    {"BadSwaps", [](TPlan& P) { P.Patterns = {"swaps:x"}; }, "swaps:x"},
    {"SwapsOver100Percent", [](TPlan& P) { P.Patterns = {"swaps:101%"}; }, "swaps:101%"},
    {"NoSizes", [](TPlan& P) { P.Sizes.clear(); }, "no size"},
    {"ZeroSize",
     [](TPlan& P) {
       P.Sizes = {10, 0};
     },
     "size 0"},
    {"TooLarge", [](TPlan& P) { P.Sizes = {kMaxPlanSize + 1}; }, "out of range"},
    {"FileWithoutData", [](TPlan& P) { P.Patterns = {"file"}; }, "data file"},
    {"NoPrecision", [](TPlan& P) { P.Policy.PrecisionPercent = 0; }, "precision"},
    {"NegativeBudget", [](TPlan& P) { P.Policy.BudgetSeconds = -1.0; }, "budget"},
    {"MinAboveMax", [](TPlan& P) { P.Policy.MinSamples = 200; }, "samples"},
    // A plugin's method id is its file name: one no record could hold.
    {"PluginFileNameTooLong",
     [](TPlan& P) {
       const std::string File = "/p/" + std::string(60, 'a') + ".so";
       // The file is listed as well as its method: without it the id would be refused as unknown,
       // and the length of the name would go untested.
       P.Plugins = {{File, "", ""}};
       P.Methods.push_back(PluginMethodId(File));
     },
     "rename the file"},
    {"PluginFileNameWithControl",
     [](TPlan& P) {
       // The hex escape ends at the bracket, so it is one control byte; the message must name it
       // as a code point.
       P.Plugins = {{"/p/x\x1b[2J.so", "", ""}};
       P.Methods.push_back(PluginMethodId("/p/x\x1b[2J.so"));
     },
     "U+001B"},
};

class BadPlanTest : public testing::TestWithParam<TBadPlan> {};

TEST_P(BadPlanTest, IsRefusedNamingTheFault) {
  TPlan Plan = DefaultPlan();
  GetParam().Spoil(Plan);
  try {
    ValidatePlan(Plan);
    FAIL() << "accepted";
  } catch (const EPlanError& Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().MessagePart), std::string::npos)
        << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, BadPlanTest, testing::ValuesIn(kBadPlans),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PlanTest, DefaultAndSpecialPlansAreValid) {
  EXPECT_NO_THROW(ValidatePlan(DefaultPlan()));
  TPlan Plan = DefaultPlan();
  // The file pattern is valid here because DataFile is filled before ValidatePlan runs; swaps:0
  // asks for no exchange and still passes.
  Plan.Patterns = {"file", "swaps:5%", "swaps:0", "quick-adversary"};
  Plan.DataFile = {3, 1, 2};
  Plan.Methods = {"quick", "quick", "std-sort"};  // a method twice: an A/A pair
  Plan.Policy.BudgetSeconds.reset();
  EXPECT_NO_THROW(ValidatePlan(Plan));
}

// Passes no file data, so the file pattern is tested by a direct call instead. The fixed default
// seed makes the bounds below give the same verdict on each run.
IntArray Make(const char* Pattern, int32_t N, uint64_t Seed = 7) {
  IntArray Out;
  GeneratePattern(Pattern, N, Seed, {}, Out);
  return Out;
}

// Sorts its own copy and compares each value with its index: {2, 0, 2} becomes {0, 2, 2} and fails
// at index 1. An empty array passes.
bool IsPermutationOfIota(IntArray A) {
  std::sort(A.begin(), A.end());
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (A[i] != static_cast<int32_t>(i))
      return false;
  }
  return true;
}

// Counts the places whose value is not their index, so one exchange in a sorted 0..N-1 counts as
// 2.
int32_t Moved(const IntArray& A) {
  int32_t Count = 0;
  for (std::size_t i = 0; i < A.size(); ++i)
    Count += A[i] != static_cast<int32_t>(i);
  return Count;
}

TEST(SizeListTest, RangesIncludeTheirEndAndTakeTheirStep) {
  // Without a step a range multiplies by ten: 1000..30000 gives 1000 and 10000, then the end, as
  // 100000 would pass it. With +300 the range from 100 lands on 1000 itself, and the end is listed
  // once.
  const struct {
    const char* Text;
    std::vector<int32_t> Sizes;
  } Cases[] = {
      {"10..100000", {10, 100, 1000, 10000, 100000}},
      {"1000..30000", {1000, 10000, 30000}},  // off the decades: the end still counts
      {"1000..64000:x2", {1000, 2000, 4000, 8000, 16000, 32000, 64000}},
      {"100..1000:+300", {100, 400, 700, 1000}},
      {"5..5", {5}},
      {" 10..1000 ; 5000 ", {10, 100, 1000, 5000}},
      {"1..2147483647:x2147483647", {1, 2147483647}},  // no step overflows
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(ParseSizeList(Case.Text, 2147483647), Case.Sizes) << Case.Text;
}

TEST(SizeListTest, AMalformedListNamesItsFaultyPart) {
  using TKind = ESizeListError::TKind;
  const struct {
    const char* Text;
    TKind Kind;
    // The offending text itself, except for TooMany, where it is the limit. In 10..1000,100 the
    // range already gives 100, so the later 100 is the item.
    const char* Item;
    const char* Says;
  } Cases[] = {
      {"10..", TKind::BadRange, "10..", "has no end"},
      {"..100", TKind::BadRange, "..100", "has no start"},
      {"10..1000:y2", TKind::BadRange, "10..1000:y2", "step \"y2\""},
      {"10..1000:x1", TKind::BadRange, "10..1000:x1", "2 or more"},
      {"10..1000:+", TKind::BadRange, "10..1000:+", "write xK"},
      {"1000..10", TKind::Backwards, "1000..10", "runs backwards"},
      {"10,,100", TKind::EmptyItem, "", "empty size"},
      {"10..1000,100", TKind::Twice, "100", "given twice"},
      {"12a", TKind::NotASize, "12a", "\"12a\" is not a whole number"},
      {"1..100000:+1", TKind::TooMany, "1000", "more than 1000 sizes"},
  };
  for (const auto& Case : Cases) {
    try {
      ParseSizeList(Case.Text);
      ADD_FAILURE() << Case.Text << " was accepted";
    } catch (const ESizeListError& Error) {
      EXPECT_EQ(Error.Kind(), Case.Kind) << Case.Text;
      EXPECT_EQ(Error.Item(), Case.Item) << Case.Text;
      EXPECT_NE(std::string(Error.what()).find(Case.Says), std::string::npos) << Error.what();
    }
  }
}

TEST(PatternTest, EachPatternHasItsDefiningProperty) {
  constexpr int32_t N = 1000;
  EXPECT_EQ(Make("ascending", 4), (IntArray{0, 1, 2, 3}));
  EXPECT_EQ(Make("descending", 4), (IntArray{3, 2, 1, 0}));
  EXPECT_EQ(Make("equal", 3), (IntArray{0, 0, 0}));
  EXPECT_EQ(Make("organ-pipe", 7), (IntArray{0, 1, 2, 3, 2, 1, 0}));
  EXPECT_EQ(Make("sawtooth", 9), (IntArray{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(Make("quick-adversary", 8), (IntArray{1, 0, 3, 5, 7, 2, 4, 6}));
  EXPECT_EQ(Make("quick-adversary", 1), (IntArray{0}));

  const IntArray Random = Make("random", N);
  EXPECT_TRUE(IsPermutationOfIota(Random));
  // A random permutation leaves one value in place on average, so more than 990 of 1000 moved is a
  // wide margin.
  EXPECT_GT(Moved(Random), 990);

  const IntArray Few = Make("few-unique", N);
  EXPECT_LE(std::set<int32_t>(Few.begin(), Few.end()).size(), 8u);
  EXPECT_GE(std::set<int32_t>(Few.begin(), Few.end()).size(), 2u);

  const IntArray Nearly = Make("nearly-sorted", N);
  EXPECT_TRUE(IsPermutationOfIota(Nearly));
  EXPECT_GT(Moved(Nearly), 0);
  // At most 10 of the 1000 places, which is five exchanges that do not overlap. For 10 values N /
  // 100 would be 0, hence the separate check that something moves.
  EXPECT_LE(Moved(Nearly), N / 100);
  EXPECT_GT(Moved(Make("nearly-sorted", 10)), 0);  // at least one exchange

  EXPECT_EQ(Moved(Make("swaps:1", N)), 2);
  EXPECT_TRUE(IsPermutationOfIota(Make("swaps:10%", N)));
  // 10% of 1000 is 100 exchanges of two places each, so 200 is the ceiling; exchanges that meet in
  // a place move fewer.
  EXPECT_LE(Moved(Make("swaps:10%", N)), 200);
  EXPECT_GT(Moved(Make("swaps:10%", N)), 150);
  EXPECT_EQ(Moved(Make("swaps:0", N)), 0);

  // The file pattern returns its data as it stands: neither the 99 nor the seed changes the length
  // or the order.
  IntArray File;
  GeneratePattern("file", 99, 1, {5, -3}, File);
  EXPECT_EQ(File, (IntArray{5, -3}));
}

TEST(PatternTest, SameSeedSameInputOtherSeedOtherInput) {
  for (const char* Pattern : {"shuffle", "random", "few-unique", "nearly-sorted", "swaps:3"}) {
    SCOPED_TRACE(Pattern);
    EXPECT_EQ(Make(Pattern, 500, 11), Make(Pattern, 500, 11));
    EXPECT_NE(Make(Pattern, 500, 11), Make(Pattern, 500, 12));
  }
  EXPECT_NE(InputSeed(1, "random", 10, 0, 0), InputSeed(1, "random", 10, 0, 1));
  EXPECT_NE(InputSeed(1, "random", 10, 0, 0), InputSeed(1, "random", 10, 1, 0));
  EXPECT_NE(InputSeed(1, "random", 10, 0, 0), InputSeed(1, "shuffle", 10, 0, 0));
}

TEST(PatternTest, SplitMix64MatchesItsPublishedSequence) {
  // First outputs for seed 1234567, as the reference C implementation
  // (Vigna's splitmix64.c) prints them.
  TSplitMix64 Random(1234567);
  EXPECT_EQ(Random.Next(), 6457827717110365317ull);
  EXPECT_EQ(Random.Next(), 3203168211198807973ull);
  EXPECT_EQ(Random.Next(), 9817491932198370423ull);
}

// The values the shuffle's re-seed sequence hands the window's generator.
std::vector<uint32_t> SeedsFor;
// RecordedSeed takes no argument, so its place in SeedsFor is kept here; set it to 0 after
// refilling the list.
std::size_t NextSeedIndex = 0;
uint32_t RecordedSeed() {
  return SeedsFor[NextSeedIndex++];
}

TEST(PatternTest, ShuffleIsTheWindowsShuffleOverTheDocumentedReseeds) {
  constexpr int32_t N = 1000;
  constexpr uint64_t Seed = 99;
  SeedsFor.clear();
  // The end is included: 1001 values for N = 1000, one for each of the N + 1 exchanges.
  for (int64_t Pair = 0; Pair <= N; ++Pair) {
    SeedsFor.push_back(ShuffleReseedValue(Seed, Pair));
  }
  NextSeedIndex = 0;
  IntArray Window;
  FillRandomArray(Window, N, &RecordedSeed);
  EXPECT_EQ(Make("shuffle", N, Seed), Window);
  // The re-seeds are the successive outputs of SplitMix64, never one constant.
  TSplitMix64 Random(Seed);
  // Next() advances the generator, so these two lines must keep their order; the cast keeps the
  // low 32 bits.
  EXPECT_EQ(ShuffleReseedValue(Seed, 0), static_cast<uint32_t>(Random.Next()));
  EXPECT_EQ(ShuffleReseedValue(Seed, 1), static_cast<uint32_t>(Random.Next()));
  // N + 1 random exchanges leave about e^-2 of the places untouched: about
  // 865 of 1000 move, and the last never does.
  EXPECT_GT(Moved(Window), 800);
  EXPECT_EQ(Window.back(), N - 1);
}

}  // namespace
}  // namespace sortbench::lab
