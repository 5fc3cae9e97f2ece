#include "lab/analysis/Bootstrap.h"
#include "lab/analysis/Compare.h"
#include "lab/analysis/RankTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sortbench::lab {
namespace {

constexpr int32_t kBatch = 4;  // so that a per-sort time is a quarter of a sample

// A measured cell whose sample i took Times[i] ns per sort and sorted the
// inputs with checksum Inputs + i; Inputs 0 leaves every checksum unset.
TCell MakeCell(const std::string& Method, const std::string& Pattern, int32_t N,
               const std::vector<int64_t>& Times, uint64_t Inputs) {
  TCell Cell;
  Cell.Method = Method;
  Cell.MethodId = Method;
  Cell.Pattern = Pattern;
  Cell.N = N;
  Cell.Batch = kBatch;
  for (std::size_t i = 0; i < Times.size(); ++i) {
    TSample Sample;
    Sample.BatchNanoseconds = Times[i] * kBatch;
    Sample.InputChecksum = Inputs == 0 ? 0 : Inputs + i;
    Cell.Samples.push_back(Sample);
  }
  return Cell;
}

// Count times From, From + Step, ...
std::vector<int64_t> Ramp(int64_t From, int64_t Step, int Count) {
  std::vector<int64_t> Times;
  for (int i = 0; i < Count; ++i) {
    Times.push_back(From + Step * i);
  }
  return Times;
}

TRunResult Record(std::vector<TCell> Cells) {
  TRunResult Result;
  Result.Seed = 7;
  Result.Cells = std::move(Cells);
  return Result;
}

// ----------------------------------------------------------------------------
// Verdicts of one cell pair

struct TVerdictCase {
  const char* Name;
  std::vector<int64_t> Baseline;
  std::vector<int64_t> Candidate;
  uint64_t BaselineInputs;
  uint64_t CandidateInputs;
  TVerdict Verdict;
  TCompareTest Test;
  bool Significant;
};

// Failures name the row, not its bytes.
void PrintTo(const TVerdictCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class VerdictTest : public testing::TestWithParam<TVerdictCase> {};

TEST_P(VerdictTest, JudgesTheInterval) {
  const TVerdictCase& Case = GetParam();
  const TComparison Comparison = CompareRuns(
      Record({MakeCell("quick", "random", 1000, Case.Baseline, Case.BaselineInputs)}),
      Record({MakeCell("quick", "random", 1000, Case.Candidate, Case.CandidateInputs)}));
  ASSERT_EQ(Comparison.Cells.size(), 1u);
  const TCellComparison& Cell = Comparison.Cells[0];
  EXPECT_EQ(Cell.Verdict, Case.Verdict);
  EXPECT_EQ(Cell.Test, Case.Test);
  EXPECT_EQ(Cell.Significant, Case.Significant);
  EXPECT_EQ(Cell.PValue.has_value(), Case.Test == TCompareTest::MannWhitney);
  ASSERT_TRUE(Cell.Ratio.has_value());
  if (Case.Test == TCompareTest::None) {
    EXPECT_FALSE(Cell.Low.has_value());
    EXPECT_FALSE(Cell.High.has_value());
    EXPECT_FALSE(Cell.Note.empty());
  } else {
    ASSERT_TRUE(Cell.Low.has_value() && Cell.High.has_value());
    EXPECT_LE(*Cell.Low, *Cell.High);
  }
}

const TVerdictCase kVerdictCases[] = {
    // 30% slower, different inputs: U test, interval well above 1.05.
    {"ClearlySlowerUnpaired", Ramp(1000, 1, 12), Ramp(1300, 1, 12), 100, 200, TVerdict::Slower,
     TCompareTest::MannWhitney, true},
    // About 30% faster on the same inputs.
    {"ClearlyFasterPaired", Ramp(1000, 5, 12), Ramp(700, 3, 12), 100, 100, TVerdict::Faster,
     TCompareTest::PairedBootstrap, true},
    {"EqualUnpaired", Ramp(1000, 1, 12), Ramp(1000, 1, 12), 100, 200, TVerdict::Equivalent,
     TCompareTest::MannWhitney, false},
    {"EqualPaired", Ramp(1000, 1, 12), Ramp(1000, 1, 12), 100, 100, TVerdict::Equivalent,
     TCompareTest::PairedBootstrap, false},
    // About 1.5% slower with no overlap at all: significant, yet inside the margin.
    {"TinySignificantUnpaired", Ramp(1000, 1, 12), Ramp(1015, 1, 12), 100, 200,
     TVerdict::Equivalent, TCompareTest::MannWhitney, true},
    // Exactly 1% slower on every input.
    {"TinySignificantPaired", Ramp(1000, 100, 12), Ramp(1010, 101, 12), 100, 100,
     TVerdict::Equivalent, TCompareTest::PairedBootstrap, true},
    // 5% slower but the inputs spread the times from 1000 to 2100 ns: unpaired,
    // the interval cannot tell.
    {"CrossesTheMarginUnpaired", Ramp(1000, 100, 12), Ramp(1050, 105, 12), 100, 200,
     TVerdict::Inconclusive, TCompareTest::MannWhitney, false},
    // 10% slower on every input, inputs spread 1000..5400 ns: the replay pairs
    // them and sees it; the same numbers from different inputs do not.
    {"SameInputsArePaired", Ramp(1000, 400, 12), Ramp(1100, 440, 12), 100, 100, TVerdict::Slower,
     TCompareTest::PairedBootstrap, true},
    {"DifferentInputsAreNot", Ramp(1000, 400, 12), Ramp(1100, 440, 12), 100, 200,
     TVerdict::Inconclusive, TCompareTest::MannWhitney, false},
    // Unset checksums say nothing about the inputs.
    {"UnsetChecksumsAreNotAReplay", Ramp(1000, 400, 12), Ramp(1100, 440, 12), 0, 0,
     TVerdict::Inconclusive, TCompareTest::MannWhitney, false},
    // The same first inputs, but one run took a sample more.
    {"DifferentCountsAreNotPaired", Ramp(1000, 400, 12), Ramp(1100, 400, 13), 100, 100,
     TVerdict::Inconclusive, TCompareTest::MannWhitney, false},
    // Twice as slow, but five samples a side prove nothing, paired or not.
    {"TooFewUnpaired", Ramp(1000, 1, 5), Ramp(2000, 1, 5), 100, 200, TVerdict::TooFewSamples,
     TCompareTest::None, false},
    {"TooFewPaired", Ramp(1000, 1, 5), Ramp(2000, 1, 5), 100, 100, TVerdict::TooFewSamples,
     TCompareTest::None, false},
    {"TooFewOnOneSide", Ramp(1000, 1, 12), Ramp(2000, 1, 8), 100, 200, TVerdict::TooFewSamples,
     TCompareTest::None, false},
};

INSTANTIATE_TEST_SUITE_P(Cells, VerdictTest, testing::ValuesIn(kVerdictCases),
                         [](const testing::TestParamInfo<TVerdictCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST(CompareRunsTest, RatioIsOfPerSortMediansAndPairedIntervalIsExactForAConstantRatio) {
  const TComparison Comparison =
      CompareRuns(Record({MakeCell("quick", "random", 10, Ramp(1000, 400, 12), 100)}),
                  Record({MakeCell("quick", "random", 10, Ramp(1100, 440, 12), 100)}));
  const TCellComparison& Cell = Comparison.Cells.at(0);
  // Medians of 1000..5400 and 1100..5940, step 400 / 440: the sixth and seventh.
  EXPECT_DOUBLE_EQ(Cell.BaselineMedian, 3200);
  EXPECT_DOUBLE_EQ(Cell.CandidateMedian, 3520);
  EXPECT_DOUBLE_EQ(*Cell.Ratio, 1.1);
  EXPECT_NEAR(*Cell.Low, 1.1, 1e-12);
  EXPECT_NEAR(*Cell.High, 1.1, 1e-12);
  EXPECT_EQ(Cell.BaselineSamples, 12);
  EXPECT_EQ(Cell.CandidateSamples, 12);
}

// Noisy pairs: candidate = baseline * 1.1 give or take 3%, inputs spread wide.
struct NoisyPairs : testing::Test {
  std::vector<int64_t> Baseline = Ramp(1000, 300, 20);
  std::vector<int64_t> Candidate;
  void SetUp() override {
    const double Noise[] = {0.97, 1.02, 1.0, 1.03, 0.98};
    for (std::size_t i = 0; i < Baseline.size(); ++i) {
      Candidate.push_back(static_cast<int64_t>(Baseline[i] * 1.1 * Noise[i % 5]));
    }
  }
};

TEST_F(NoisyPairs, BootstrapIsDeterministicAndPairingNarrowsTheInterval) {
  const TRunResult B = Record({MakeCell("quick", "random", 10, Baseline, 100)});
  const TRunResult C = Record({MakeCell("quick", "random", 10, Candidate, 100)});
  const TCellComparison First = CompareRuns(B, C).Cells.at(0);
  const TCellComparison Second = CompareRuns(B, C).Cells.at(0);
  ASSERT_EQ(First.Test, TCompareTest::PairedBootstrap);
  EXPECT_EQ(*First.Low, *Second.Low);
  EXPECT_EQ(*First.High, *Second.High);
  EXPECT_LT(*First.Low, *First.Ratio);
  EXPECT_GT(*First.High, *First.Ratio);

  const TCellComparison Unpaired =
      CompareRuns(B, Record({MakeCell("quick", "random", 10, Candidate, 500)})).Cells.at(0);
  ASSERT_EQ(Unpaired.Test, TCompareTest::MannWhitney);
  EXPECT_LT(*First.High - *First.Low, (*Unpaired.High - *Unpaired.Low) / 3);

  // Another seed draws other resamples: same figure, slightly other bounds.
  TCompareOptions Options;
  Options.BootstrapSeed = 12345;
  const TCellComparison Reseeded = CompareRuns(B, C, Options).Cells.at(0);
  EXPECT_NEAR(*Reseeded.Low, *First.Low, 0.02);
  EXPECT_NEAR(*Reseeded.High, *First.High, 0.02);
}

TEST(CompareRunsTest, ListsCellsOfOneRecordAndMarksSkippedPartialAndZeroTimes) {
  TCell Skipped = MakeCell("bubble", "random", 100000, {}, 0);
  Skipped.Status = TCellStatus::Skipped;
  TCell Partial = MakeCell("shaker", "random", 1000, Ramp(1000, 1, 12), 0);
  Partial.Status = TCellStatus::Partial;
  TCell ZeroTime = MakeCell("select", "random", 10, Ramp(0, 1, 12), 0);
  const TRunResult Baseline =
      Record({MakeCell("quick", "random", 10, Ramp(1000, 1, 12), 0),
              MakeCell("quick#2", "random", 10, Ramp(1000, 1, 12), 0), Skipped,
              MakeCell("shaker", "random", 1000, Ramp(1000, 1, 12), 0),
              MakeCell("select", "random", 10, Ramp(1000, 1, 12), 0)});
  const TRunResult Candidate =
      Record({MakeCell("heap", "random", 10, Ramp(900, 1, 3), 0), Skipped, Partial, ZeroTime,
              MakeCell("quick#2", "random", 10, Ramp(1000, 1, 12), 0)});
  const TComparison Comparison = CompareRuns(Baseline, Candidate);

  struct TExpected {
    const char* Method;
    TVerdict Verdict;
    const char* Note;
  };
  const TExpected Expected[] = {
      {"quick", TVerdict::BaselineOnly, ""},
      {"quick#2", TVerdict::Equivalent, ""},
      {"bubble", TVerdict::NotComparable, "skipped in the baseline; skipped in the candidate"},
      {"shaker", TVerdict::NotComparable, "partial in the candidate"},
      {"select", TVerdict::NotComparable, "a sample of zero time"},
      {"heap", TVerdict::CandidateOnly, ""},
  };
  ASSERT_EQ(Comparison.Cells.size(), std::size(Expected));
  for (std::size_t i = 0; i < std::size(Expected); ++i) {
    SCOPED_TRACE(Expected[i].Method);
    EXPECT_EQ(Comparison.Cells[i].Method, Expected[i].Method);
    EXPECT_EQ(Comparison.Cells[i].Verdict, Expected[i].Verdict);
    EXPECT_EQ(Comparison.Cells[i].Note, Expected[i].Note);
    EXPECT_FALSE(Comparison.Cells[i].Significant);
  }
  EXPECT_EQ(Comparison.Cells[0].BaselineSamples, 12);
  EXPECT_DOUBLE_EQ(Comparison.Cells[0].BaselineMedian, 1005.5);
  EXPECT_EQ(Comparison.Cells[5].CandidateSamples, 3);
  EXPECT_DOUBLE_EQ(Comparison.Cells[5].CandidateMedian, 901);
  EXPECT_FALSE(Comparison.Cells[5].Ratio.has_value());
  EXPECT_FALSE(Comparison.Cells[4].Ratio.has_value());
}

TEST(CompareRunsTest, SameMethodAtAnotherSizeOrPatternIsAnotherCell) {
  const TComparison Comparison =
      CompareRuns(Record({MakeCell("quick", "random", 10, Ramp(1000, 1, 12), 0)}),
                  Record({MakeCell("quick", "random", 100, Ramp(1000, 1, 12), 0),
                          MakeCell("quick", "ascending", 10, Ramp(1000, 1, 12), 0)}));
  ASSERT_EQ(Comparison.Cells.size(), 3u);
  EXPECT_EQ(Comparison.Cells[0].Verdict, TVerdict::BaselineOnly);
  EXPECT_EQ(Comparison.Cells[1].Verdict, TVerdict::CandidateOnly);
  EXPECT_EQ(Comparison.Cells[2].Verdict, TVerdict::CandidateOnly);
}

TEST(CompareRunsTest, RejectsBrokenRecordsAndOptions) {
  const TRunResult Good = Record({MakeCell("quick", "random", 10, Ramp(1000, 1, 12), 0)});
  const TRunResult Twice = Record({MakeCell("quick", "random", 10, Ramp(1000, 1, 12), 0),
                                   MakeCell("quick", "random", 10, Ramp(1000, 1, 12), 0)});
  EXPECT_THROW(CompareRuns(Twice, Good), ECompareError);
  EXPECT_THROW(CompareRuns(Good, Twice), ECompareError);
  TRunResult NoBatch = Good;
  NoBatch.Cells[0].Batch = 0;
  EXPECT_THROW(CompareRuns(Good, NoBatch), ECompareError);

  const auto With = [](auto Change) {
    TCompareOptions Options;
    Change(Options);
    return Options;
  };
  const TCompareOptions Bad[] = {
      With([](TCompareOptions& O) { O.MarginPercent = 0; }),
      With([](TCompareOptions& O) { O.MarginPercent = 100; }),
      With([](TCompareOptions& O) { O.MarginPercent = std::nan(""); }),
      With([](TCompareOptions& O) { O.Confidence = 1; }),
      With([](TCompareOptions& O) { O.Confidence = 0; }),
      With([](TCompareOptions& O) { O.BootstrapResamples = 10; }),
      With([](TCompareOptions& O) { O.MinSamples = 1; }),
  };
  for (const TCompareOptions& Options : Bad) {
    EXPECT_THROW(CompareRuns(Good, Good, Options), ECompareError);
  }
}

// ----------------------------------------------------------------------------
// The margin and the gate

TEST(CompareRunsTest, MarginIsAnOption) {
  // Exactly 1% slower on every input: equivalent within 5%, slower against 0.5%.
  const TRunResult B = Record({MakeCell("quick", "random", 10, Ramp(1000, 100, 12), 100)});
  const TRunResult C = Record({MakeCell("quick", "random", 10, Ramp(1010, 101, 12), 100)});
  EXPECT_EQ(CompareRuns(B, C).Cells[0].Verdict, TVerdict::Equivalent);
  TCompareOptions Tight;
  Tight.MarginPercent = 0.5;
  EXPECT_EQ(CompareRuns(B, C, Tight).Cells[0].Verdict, TVerdict::Slower);
  EXPECT_EQ(CompareRuns(C, B, Tight).Cells[0].Verdict, TVerdict::Faster);
}

TEST(AnySlowerThanTest, NeedsASlowerCellWhoseLowerBoundClearsThePercent) {
  // Paired and exactly 10% slower: the interval is [1.1, 1.1].
  const TComparison Comparison =
      CompareRuns(Record({MakeCell("quick", "random", 10, Ramp(1000, 400, 12), 100),
                          MakeCell("heap", "random", 10, Ramp(1000, 400, 12), 0)}),
                  Record({MakeCell("quick", "random", 10, Ramp(1100, 440, 12), 100),
                          MakeCell("heap", "random", 10, Ramp(1100, 440, 12), 0)}));
  ASSERT_EQ(Comparison.Cells[0].Verdict, TVerdict::Slower);
  // The unpaired twin is Inconclusive though its upper bound is far above.
  ASSERT_EQ(Comparison.Cells[1].Verdict, TVerdict::Inconclusive);
  ASSERT_GT(*Comparison.Cells[1].High, 1.2);
  EXPECT_TRUE(AnySlowerThan(Comparison, 0));
  EXPECT_TRUE(AnySlowerThan(Comparison, 9));
  EXPECT_FALSE(AnySlowerThan(Comparison, 11));
  EXPECT_THROW(AnySlowerThan(Comparison, -1), ECompareError);

  TComparison OnlyInconclusive = Comparison;
  OnlyInconclusive.Cells.erase(OnlyInconclusive.Cells.begin());
  EXPECT_FALSE(AnySlowerThan(OnlyInconclusive, 0));
}

// ----------------------------------------------------------------------------
// The machine under both runs

TProbes ProbedAt(double Ns) {
  TProbes Probes;
  Probes.Cpu = 0;
  for (int i = 0; i < 5; ++i)
    Probes.Samples.push_back({double(i), {Ns, Ns, Ns}});
  return Probes;
}

TEST(MachineTest, AVerdictOnTheCodeIsWithheldWhenTheMachineDiffered) {
  // Paired and exactly 10% slower: Slower on one machine.
  // StateB: the state probe before each of B's quick sort samples, A's at
  // 1000 ns (0: none timed).
  const auto Runs = [](std::optional<double> A, std::optional<double> B, bool ChangedInB,
                       double StateB = 0) {
    TRunResult Baseline = Record({MakeCell("quick", "random", 10, Ramp(1000, 400, 12), 100),
                                  MakeCell("bubble", "random", 10, Ramp(1000, 400, 12), 100)});
    TRunResult Candidate = Record({MakeCell("quick", "random", 10, Ramp(1100, 440, 12), 100),
                                   MakeCell("bubble", "random", 10, Ramp(1000, 400, 12), 100)});
    if (A)
      Baseline.Probes = ProbedAt(*A);
    if (B)
      Candidate.Probes = ProbedAt(*B);
    Candidate.Cells[0].MachineChanged = ChangedInB;
    if (StateB > 0) {
      for (TSample& Sample : Baseline.Cells[0].Samples)
        Sample.StateNs = 1000;
      for (TSample& Sample : Candidate.Cells[0].Samples)
        Sample.StateNs = StateB;
    }
    // The times alone: what the machine's rules withhold (OneClockTest
    // below judges the times over the state probes).
    TCompareOptions Options;
    Options.AtOneClock = false;
    return CompareRuns(Baseline, Candidate, Options);
  };
  struct TCase {
    const char* Name;
    std::optional<double> A, B;
    bool ChangedInB;
    TVerdict Quick;
    bool Differed;
    double StateB = 0;
    TMachineShift Shift = TMachineShift::None;
  };
  const TCase Cases[] = {
      {"probes agree", 100, 104, false, TVerdict::Slower, false},
      {"B's machine 30% slower", 100, 130, false, TVerdict::Withheld, true},
      {"B's machine 30% faster", 130, 100, false, TVerdict::Withheld, true},
      // Within every probe's noise, but the whole machine moved beyond the margin.
      {"B's machine 7% slower", 100, 107, false, TVerdict::Withheld, true},
      {"the cell measured while B's machine changed", 100, 100, true, TVerdict::Withheld, false},
      {"records from before probes", std::nullopt, std::nullopt, false, TVerdict::Slower, false},
      // The speed probes agree, a second apart; the state before each of
      // the cell's samples says the machine ran slower whenever it was measured.
      {"B's cell measured at half the core's speed", 100, 100, false, TVerdict::Withheld, false,
       2000, TMachineShift::AtCell},
      {"B's cell measured within the state's noise", 100, 100, false, TVerdict::Slower, false,
       1060},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TComparison Comparison = Runs(Case.A, Case.B, Case.ChangedInB, Case.StateB);
    EXPECT_EQ(Comparison.Machine.Differed, Case.Differed);
    if (Case.Quick == TVerdict::Withheld && Case.Shift != TMachineShift::None) {
      EXPECT_EQ(Comparison.Cells[0].Shift, Case.Shift);
      EXPECT_NEAR(*Comparison.Cells[0].StatePercent, 100, 1e-9);
      EXPECT_NE(Comparison.Cells[0].Note.find("differed by +100%"), std::string::npos)
          << Comparison.Cells[0].Note;
    }
    EXPECT_EQ(Comparison.Machine.SlowdownPercent.has_value(), Case.A && Case.B);
    EXPECT_EQ(Comparison.Cells[0].Verdict, Case.Quick) << Comparison.Cells[0].Note;
    // An equivalent cell stays equivalent: only faster and slower are withheld.
    EXPECT_EQ(Comparison.Cells[1].Verdict, TVerdict::Equivalent);
    // The gate never fails on a withheld verdict.
    EXPECT_EQ(AnySlowerThan(Comparison, 5), Case.Quick == TVerdict::Slower);
    if (Case.Quick == TVerdict::Withheld) {
      EXPECT_NE(Comparison.Cells[0].Note.find("slower by its interval"), std::string::npos);
    }
  }
  EXPECT_NEAR(*Runs(100, 130, false).Machine.SlowdownPercent, 30, 1e-9);
}

// The processor may run a routine at one of two speeds for a whole process
// (straight insertion here: 8.0 or 15.4 ms at N = 10000, whichever a process
// started in). A record whose few processes all drew one speed reads that
// much slower or faster with the same code: a change its two speeds explain
// is withheld; a larger one, or another method's, is still judged.
TEST(TwoSpeedsTest, AChangeWithinARoutinesTwoSpeedsIsWithheld) {
  const auto Scaled = [](double Factor) {
    std::vector<int64_t> Times = Ramp(1000, 40, 12);
    for (int64_t& Time : Times)
      Time = std::llround(static_cast<double>(Time) * Factor);
    return Times;
  };
  struct TCase {
    const char* Name;
    double CodeB;   // B's times over A's, every cell paired on the same inputs
    double Levels;  // High / Low of another cell of the method (0: none at two levels)
    bool LevelsInB;
    TVerdict Insertion;
  };
  const TCase Cases[] = {
      {"1.8x slower, A's other cell at two levels 1.85x apart", 1.8, 1.85, false,
       TVerdict::Withheld},
      {"1.8x faster, the levels in B", 1 / 1.8, 1.85, true, TVerdict::Withheld},
      {"2.5x slower: beyond its two speeds", 2.5, 1.85, false, TVerdict::Slower},
      {"1.8x slower, no cell at two levels", 1.8, 0, false, TVerdict::Slower},
      // The price: a change within narrow two speeds is not told either.
      {"10% slower, two levels 1.12x apart", 1.10, 1.12, false, TVerdict::Withheld},
      // A record is anybody's file.
      {"1.8x slower, levels whose high is below their low", 1.8, 0.5, false, TVerdict::Slower},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunResult Baseline = Record({MakeCell("straight-insertion", "random", 10, Scaled(1), 100),
                                  MakeCell("straight-insertion", "random", 100, Scaled(1), 200),
                                  MakeCell("quick", "random", 10, Scaled(1), 100)});
    TRunResult Candidate =
        Record({MakeCell("straight-insertion", "random", 10, Scaled(Case.CodeB), 100),
                MakeCell("straight-insertion", "random", 100, Scaled(1), 200),
                MakeCell("quick", "random", 10, Scaled(Case.CodeB), 100)});
    if (Case.Levels > 0)
      (Case.LevelsInB ? Candidate : Baseline).Cells[1].TwoLevels =
          TTwoLevels{100, 100 * Case.Levels, 3, 3};
    const TComparison Comparison = CompareRuns(Baseline, Candidate);
    const TCellComparison& Insertion = Comparison.Cells[0];
    EXPECT_EQ(Insertion.Verdict, Case.Insertion) << Insertion.Note;
    EXPECT_EQ(Insertion.TwoSpeeds.has_value(), Case.Levels > 1);
    if (Case.Insertion == TVerdict::Withheld) {
      EXPECT_EQ(Insertion.Shift, TMachineShift::TwoSpeeds);
      EXPECT_EQ(Insertion.IntervalSaid, Case.CodeB > 1 ? TVerdict::Slower : TVerdict::Faster);
      EXPECT_NE(Insertion.Note.find("two speeds"), std::string::npos) << Insertion.Note;
    }
    // Quick sort showed no two levels: its change is its own.
    EXPECT_EQ(Comparison.Cells[2].Verdict, Case.CodeB > 1 ? TVerdict::Slower : TVerdict::Faster);
    EXPECT_FALSE(Comparison.Cells[2].TwoSpeeds.has_value());
  }
}

// The core's clock moves a few per cent between runs, and the state probe
// before each sample with it: when it moved, judged over it, the move
// cancels and a slower routine on a faster clock shows; when it did not,
// the times are judged alone and the probe adds no noise of its own.
TEST(OneClockTest, EachSampleIsJudgedOverTheStateProbeBeforeIt) {
  struct TCase {
    const char* Name;
    double CodeB;   // B's times over A's, the clock aside
    double StateB;  // B's state probe over A's (0: B timed none)
    TVerdict OneClock;
    TVerdict Plain;
  };
  const TCase Cases[] = {
      {"the same code, B's clock 8% slower", 1.08, 1.08, TVerdict::Equivalent, TVerdict::Slower},
      {"10% slower code, the same clock", 1.10, 1.00, TVerdict::Slower, TVerdict::Slower},
      {"the same code, B's clock 0.3% slower: not a move", 1.003, 1.003, TVerdict::Equivalent,
       TVerdict::Equivalent},
      {"10% slower code, B's clock 8% faster", 1.10 * 0.92, 0.92, TVerdict::Slower,
       TVerdict::Equivalent},
      {"B from before the state probe", 1.08, 0, TVerdict::Slower, TVerdict::Slower},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCell A = MakeCell("quick", "random", 1000, Ramp(10000, 400, 12), 100);
    TCell B = A;
    for (std::size_t i = 0; i < A.Samples.size(); ++i) {
      // A's clock wanders from sample to sample; each state probe follows it.
      const double Clock = 1 + 0.01 * static_cast<double>(i % 3);
      A.Samples[i].BatchNanoseconds =
          static_cast<int64_t>(static_cast<double>(A.Samples[i].BatchNanoseconds) * Clock);
      A.Samples[i].StateNs = 1400 * Clock;
      B.Samples[i].BatchNanoseconds = static_cast<int64_t>(
          static_cast<double>(A.Samples[i].BatchNanoseconds) * Case.CodeB);
      B.Samples[i].StateNs = A.Samples[i].StateNs * Case.StateB;
    }
    TRunResult RunA = Record({A});
    TRunResult RunB = Record({B});
    RunA.Probes = ProbedAt(100);
    RunB.Probes = ProbedAt(100);
    const TComparison OneClock = CompareRuns(RunA, RunB);
    const TCellComparison& Cell = OneClock.Cells[0];
    EXPECT_EQ(Cell.Verdict, Case.OneClock) << Cell.Note;
    ASSERT_EQ(OneClock.Machine.ClockPercent.has_value(), Case.StateB > 0);
    const bool Moved = Case.StateB > 0 && std::abs(Case.StateB - 1) * 100 >= kClockShiftPercent;
    if (Case.StateB > 0) {
      EXPECT_NEAR(*OneClock.Machine.ClockPercent, (Case.StateB - 1) * 100, 1e-9);
    }
    EXPECT_EQ(Cell.AtOneClock, Moved);
    EXPECT_EQ(Cell.TimeRatio.has_value(), Moved);
    if (Moved) {
      EXPECT_NEAR(*Cell.Ratio, Case.CodeB / Case.StateB, 1e-3);
      EXPECT_NEAR(*Cell.TimeRatio, Cell.CandidateMedian / Cell.BaselineMedian, 1e-12);
    }
    TCompareOptions Plain;
    Plain.AtOneClock = false;
    const TComparison Times = CompareRuns(RunA, RunB, Plain);
    EXPECT_EQ(Times.Cells[0].Verdict, Case.Plain);
    EXPECT_FALSE(Times.Cells[0].AtOneClock);
    EXPECT_NEAR(*Times.Cells[0].Ratio, Case.CodeB, 1e-3);
    // Another CPU differs in more than its clock: the times alone.
    RunB.Probes->Cpu = 1;
    const TComparison OtherCpu = CompareRuns(RunA, RunB);
    EXPECT_FALSE(OtherCpu.Cells[0].AtOneClock);
    EXPECT_EQ(OtherCpu.Cells[0].Verdict, Case.Plain);
  }
}

TEST(MachineTest, SlowerThanNamesEveryCellThatFailsTheGate) {
  const TComparison Comparison =
      CompareRuns(Record({MakeCell("quick", "random", 10, Ramp(1000, 400, 12), 100),
                          MakeCell("quick", "random", 100, Ramp(1000, 400, 12), 200),
                          MakeCell("bubble", "random", 10, Ramp(1000, 400, 12), 300)}),
                  Record({MakeCell("quick", "random", 10, Ramp(1200, 480, 12), 100),
                          MakeCell("quick", "random", 100, Ramp(1300, 520, 12), 200),
                          MakeCell("bubble", "random", 10, Ramp(1000, 400, 12), 300)}));
  std::vector<int32_t> Sizes;
  for (const TCellComparison* Cell : SlowerThan(Comparison, 10))
    Sizes.push_back(Cell->N);
  EXPECT_EQ(Sizes, (std::vector<int32_t>{10, 100}));
  EXPECT_EQ(SlowerThan(Comparison, 25).size(), 1u);
}

// ----------------------------------------------------------------------------
// Machine events: exact on both sides

TMachineEvents EventsOf(int64_t Instructions, int64_t BranchMisses, int32_t Inputs = 1) {
  TMachineEvents Events;
  Events.Inputs = Inputs;
  Events.Totals[static_cast<std::size_t>(TEvent::Instructions)] = Instructions;
  Events.Totals[static_cast<std::size_t>(TEvent::BranchMisses)] = BranchMisses;
  return Events;
}

TEST(MachineEventsCompareTest, ChangesOfHalfAPercentAreFlaggedAndTheMetricJudges) {
  const struct {
    const char* Name;
    TMachineEvents A, B;
    std::vector<std::string> Changed;
    bool SlowerByInstructions;  // at --fail-if-slower 0
  } Cases[] = {
      {"identical", EventsOf(100000, 500), EventsOf(100000, 500), {}, false},
      {"below half a percent", EventsOf(100000, 500), EventsOf(100400, 501), {}, false},
      {"3% more instructions",
       EventsOf(100000, 500),
       EventsOf(103000, 500),
       {"instructions", "cycles_estimate"},
       true},
      {"fewer instructions, more mispredictions",
       EventsOf(100000, 500),
       EventsOf(99000, 800),
       {"instructions", "branch_misses", "cycles_estimate"},
       false},
  };
  for (const auto& Case : Cases) {
    TRunResult A = Record({MakeCell("quick", "random", 1000, Ramp(1000, 10, 12), 100)});
    TRunResult B = Record({MakeCell("quick", "random", 1000, Ramp(1000, 10, 12), 100)});
    A.Cells[0].Events = Case.A;
    B.Cells[0].Events = Case.B;
    A.Simulator = B.Simulator = TEventSimulator{"callgrind-3.19.0", "a", "b", "c"};
    const TComparison Comparison = CompareRuns(A, B);
    ASSERT_TRUE(Comparison.Cells[0].Events.has_value()) << Case.Name;
    EXPECT_EQ(Comparison.Cells[0].Events->Changed, Case.Changed) << Case.Name;
    EXPECT_EQ(SlowerThan(Comparison, 0, TCompareMetric::Instructions).size(),
              Case.SlowerByInstructions ? 1u : 0u)
        << Case.Name;
    // Time alone judges by default: these samples are equal.
    EXPECT_TRUE(SlowerThan(Comparison, 0).empty()) << Case.Name;
  }
}

TEST(MachineEventsCompareTest, OtherSimulatorsOrInputCountsAreNotCompared) {
  TRunResult A = Record({MakeCell("quick", "random", 1000, Ramp(1000, 10, 12), 100)});
  TRunResult B = A;
  A.Cells[0].Events = EventsOf(100000, 500);
  B.Cells[0].Events = EventsOf(200000, 500);
  A.Simulator = TEventSimulator{"callgrind-3.19.0", "32768,8,64", "32768,8,64", "8388608,16,64"};
  B.Simulator = A.Simulator;
  B.Simulator->LL = "4194304,16,64";
  const TComparison Other = CompareRuns(A, B);
  EXPECT_FALSE(Other.Cells[0].Events.has_value());
  EXPECT_NE(Other.SimulatorDifference.find("LL 4194304,16,64"), std::string::npos)
      << Other.SimulatorDifference;
  B.Simulator = A.Simulator;
  B.Cells[0].Events->Inputs = 3;
  EXPECT_FALSE(CompareRuns(A, B).Cells[0].Events.has_value());
  B.Cells[0].Events->Inputs = 1;
  EXPECT_EQ(SlowerThan(CompareRuns(A, B), 50, TCompareMetric::Instructions).size(), 1u);
  EXPECT_TRUE(SlowerThan(CompareRuns(A, B), 150, TCompareMetric::Instructions).empty());
}

// ----------------------------------------------------------------------------
// The plans

TEST(PlanDifferencesTest, NamesEachDifferenceAndNothingElse) {
  TRunResult B = Record({});
  TRunResult C = B;
  EXPECT_TRUE(PlanDifferences(B, C).empty());

  B.Plan.Methods = {"quick", "bubble"};
  C.Plan.Methods = {"quick", "bubble"};
  B.Plan.Sizes = {10, 100};
  C.Plan.Sizes = {10, 1000};
  C.Seed = 8;
  C.Plan.Policy.BudgetSeconds.reset();
  C.Plan.Policy.PrecisionPercent = 0.5;
  C.Plan.Policy.CountOperations = false;
  C.Plan.DataFile = {1, 2, 3};
  const std::vector<std::string> Expected = {
      "seed: 7 -> 8",
      "sizes: 10, 100 -> 10, 1000",
      "data file: 0 values -> 3 values",
      "precision target: 2% -> 0.5%",
      "budget: 180 s -> none",
      "operation counts: on -> off",
  };
  EXPECT_EQ(PlanDifferences(B, C), Expected);
  EXPECT_EQ(CompareRuns(B, C).PlanDifferences, Expected);
}

// ----------------------------------------------------------------------------
// The machines and builds

struct TRunDifferenceCase {
  const char* Name;
  void (*Change)(TRunResult&);
  std::string Line;
};

TEST(RunDifferencesTest, NamesEachMachineAndBuildFactThatDiffers) {
  TRunResult Baseline = Record({});
  Baseline.Machine.CpuModel = "Xeon E5";
  Baseline.Machine.LogicalCpus = 8;
  Baseline.Machine.Governor = "performance";
  Baseline.Machine.Kernel = "6.1.0";
  Baseline.Build.Version = "0.2.0";
  Baseline.Build.Commit = "abc1234";
  Baseline.Build.Compiler = "GNU 12.2.0";
  Baseline.Build.BuildType = "Release";
  Baseline.Build.Flags = "-O2";
  const TRunDifferenceCase Cases[] = {
      {"Cpu", [](TRunResult& R) { R.Machine.CpuModel = "EPYC 7B13"; },
       "CPU differs: \"Xeon E5\" -> \"EPYC 7B13\""},
      {"LogicalCpus", [](TRunResult& R) { R.Machine.LogicalCpus = 16; },
       "logical CPUs differs: \"8\" -> \"16\""},
      {"Kernel", [](TRunResult& R) { R.Machine.Kernel = "6.8.0"; },
       "kernel differs: \"6.1.0\" -> \"6.8.0\""},
      {"Governor", [](TRunResult& R) { R.Machine.Governor = "unknown"; },
       "governor differs: \"performance\" -> \"unknown\""},
      {"Version", [](TRunResult& R) { R.Build.Version = "0.3.0"; },
       "program version differs: \"0.2.0\" -> \"0.3.0\""},
      {"Commit", [](TRunResult& R) { R.Build.Commit = "unknown"; },
       "commit differs: \"abc1234\" -> \"unknown\""},
      {"Compiler", [](TRunResult& R) { R.Build.Compiler = "Clang 16.0.6"; },
       "compiler differs: \"GNU 12.2.0\" -> \"Clang 16.0.6\""},
      {"BuildType", [](TRunResult& R) { R.Build.BuildType = "Debug"; },
       "build type differs: \"Release\" -> \"Debug\""},
      {"Flags", [](TRunResult& R) { R.Build.Flags = "-O3 -march=native"; },
       "flags differs: \"-O2\" -> \"-O3 -march=native\""},
      {"Sanitizers", [](TRunResult& R) { R.Build.Sanitizers = "address,undefined"; },
       "sanitizers differs: \"\" -> \"address,undefined\""},
  };
  TRunResult All = Baseline;
  std::vector<std::string> AllLines;
  for (const TRunDifferenceCase& Case : Cases) {
    TRunResult Candidate = Baseline;
    Case.Change(Candidate);
    EXPECT_EQ(RunDifferences(Baseline, Candidate), std::vector<std::string>{Case.Line})
        << Case.Name;
    Case.Change(All);
    AllLines.push_back(Case.Line);
  }
  EXPECT_EQ(RunDifferences(Baseline, All), AllLines);

  // The plan and the seed are PlanDifferences' to name, not said twice.
  TRunResult OtherPlan = Baseline;
  OtherPlan.Seed = 8;
  OtherPlan.Plan.Sizes = {10};
  EXPECT_TRUE(RunDifferences(Baseline, OtherPlan).empty());
}

// ----------------------------------------------------------------------------
// The statistics, against values worked out by hand

TEST(MannWhitneyTest, MatchesHandComputedUAndP) {
  // Pooled 1 2 3 3 3 4 5: the candidate's ranks 4, 6, 7 sum to 17, so
  // U = 17 - 3 * 4 / 2 = 11 (of 12 pairs; mean 6). One run of three ties:
  // sigma^2 = 4 * 3 / 12 * (8 - 24 / 42) = 52 / 7. z = (11 - 6 - 0.5) /
  // sqrt(52 / 7) = 1.6510486; p = erfc(z / sqrt 2) = 0.0987286.
  const std::vector<double> Baseline = {1, 2, 3, 3};
  const std::vector<double> Candidate = {3, 4, 5};
  const TMannWhitney Test = MannWhitneyU(Baseline, Candidate);
  EXPECT_DOUBLE_EQ(Test.U, 11);
  EXPECT_NEAR(Test.Z, 1.6510486178370214, 1e-12);
  EXPECT_NEAR(Test.PValue, 0.09872864789482494, 1e-12);

  const TMannWhitney Reversed = MannWhitneyU(Candidate, Baseline);
  EXPECT_DOUBLE_EQ(Reversed.U, 1);
  EXPECT_NEAR(Reversed.Z, -1.6510486178370214, 1e-12);
  EXPECT_NEAR(Reversed.PValue, Test.PValue, 1e-15);
}

TEST(MannWhitneyTest, NoShiftAndNoSpreadGiveOne) {
  // U = 2 is the mean of 2 x 2 pairs: within the continuity half-step.
  const std::vector<double> Outer = {1, 4};
  const std::vector<double> Inner = {2, 3};
  EXPECT_DOUBLE_EQ(MannWhitneyU(Outer, Inner).U, 2);
  EXPECT_DOUBLE_EQ(MannWhitneyU(Outer, Inner).PValue, 1);
  const std::vector<double> Same = {5, 5, 5};
  EXPECT_DOUBLE_EQ(MannWhitneyU(Same, Same).PValue, 1);
  EXPECT_THROW(MannWhitneyU({}, Same), ECompareError);
}

// Baseline e^(0.1 i), candidate e^(0.1 j + 0.05), i, j = 0..9: the log
// differences are 0.05 + 0.1 (j - i), where j - i = d occurs 10 - |d| times.
// sigma = sqrt(100 * 21 / 12) = 13.2288; k = floor(50 - z sigma).
struct THodgesLehmannCase {
  const char* Name;
  double Confidence;
  double LogLow;
  double LogHigh;
};

void PrintTo(const THodgesLehmannCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class HodgesLehmannTest : public testing::TestWithParam<THodgesLehmannCase> {};

TEST_P(HodgesLehmannTest, TakesTheKthDifferenceFromEachEnd) {
  std::vector<double> Baseline, Candidate;
  for (int i = 0; i < 10; ++i) {
    Baseline.push_back(std::exp(0.1 * i));
    Candidate.push_back(std::exp(0.1 * i + 0.05));
  }
  const TRatioInterval Interval = HodgesLehmannRatio(Baseline, Candidate, GetParam().Confidence);
  EXPECT_NEAR(std::log(Interval.Low), GetParam().LogLow, 1e-9);
  EXPECT_NEAR(std::log(Interval.High), GetParam().LogHigh, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Confidences, HodgesLehmannTest,
                         testing::Values(
                             // z = 1.95996, k = 24: the 24th and 77th of the sorted differences lie
                             // in the runs d = -3 (22nd..28th) and d = +3 (73rd..79th).
                             THodgesLehmannCase{"NinetyFive", 0.95, -0.25, 0.35},
                             // z = 2.14441, k = 21: the last of d = -4 and the first of d = +4; one
                             // step off either way lands in d = -3 or d = +3.
                             THodgesLehmannCase{"NinetySixPointEight", 0.968, -0.35, 0.45}),
                         [](const testing::TestParamInfo<THodgesLehmannCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// Many ties and unequal sizes, against every difference written out: both
// bounds are differences that sit the same number of ranks from either end,
// around the median difference.
TEST(HodgesLehmannTest, BoundsAreMirroredOrderStatisticsOfTheDifferences) {
  std::mt19937 Engine(20240601);
  std::uniform_int_distribution<int> Time(100, 130);
  std::vector<double> Baseline(37), Candidate(53);
  for (double& Value : Baseline) {
    Value = Time(Engine);
  }
  for (double& Value : Candidate) {
    Value = Time(Engine) + 3;
  }
  std::vector<double> Differences;
  for (const double C : Candidate) {
    for (const double B : Baseline) {
      Differences.push_back(std::log(C) - std::log(B));
    }
  }
  std::sort(Differences.begin(), Differences.end());
  const TRatioInterval Interval = HodgesLehmannRatio(Baseline, Candidate, 0.95);
  // The ranks (0-based) that hold a value within rounding of Target.
  const auto Ranks = [&Differences](double Target) {
    const auto Near = [Target](double Value) { return std::fabs(Value - Target) < 1e-12; };
    const auto First = std::find_if(Differences.begin(), Differences.end(), Near);
    const auto Last = std::find_if(Differences.rbegin(), Differences.rend(), Near);
    EXPECT_NE(First, Differences.end()) << "not a difference: " << Target;
    return std::pair<long, long>(First - Differences.begin(), Differences.rend() - Last - 1);
  };
  const auto [LowFirst, LowLast] = Ranks(std::log(Interval.Low));
  const auto [HighFirst, HighLast] = Ranks(std::log(Interval.High));
  const long Top = static_cast<long>(Differences.size()) - 1;
  EXPECT_TRUE(std::max(LowFirst, Top - HighLast) <= std::min(LowLast, Top - HighFirst))
      << "lower bound at ranks " << LowFirst << ".." << LowLast << ", upper at " << HighFirst
      << ".." << HighLast << " of " << Differences.size();
  EXPECT_LT(LowLast, static_cast<long>(Differences.size() / 2));
  EXPECT_LT(std::log(Interval.Low), Differences[Differences.size() / 2]);
  EXPECT_GT(std::log(Interval.High), Differences[Differences.size() / 2]);
}

}  // namespace
}  // namespace sortbench::lab
