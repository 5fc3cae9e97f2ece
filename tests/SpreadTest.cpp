// How far a cell's median holds and how it compares with the plan's
// baseline, from samples built by hand: the interval over passes, the two
// levels, and the paired ratio with its verdicts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lab/analysis/Baseline.h"
#include "lab/analysis/Spread.h"
#include "lab/plan/SplitMix64.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

// A cell of one sort per sample; Times[p] are pass p + 1's per-sort times
// (the first pass, of one sample, joins the second in a bootstrap).
TCell CellOf(const std::string& Method, const std::vector<std::vector<double>>& Times) {
  TCell Cell;
  Cell.Method = Method;
  Cell.MethodId = Method;
  Cell.Pattern = "random";
  Cell.N = 1000;
  int64_t Repetition = 0;
  for (std::size_t Pass = 0; Pass < Times.size(); ++Pass) {
    for (const double Ns : Times[Pass]) {
      TSample Sample;
      Sample.BatchNanoseconds = static_cast<int64_t>(std::llround(Ns));
      Sample.Pass = static_cast<int32_t>(Pass) + 1;  // passes of three or so samples
      Sample.Repetition = Repetition++;
      Cell.Samples.push_back(Sample);
    }
  }
  UpdateCellStatistics(Cell);
  return Cell;
}

// Count values at Level with a noise of up to 0.5% that repeats.
std::vector<double> Around(double Level, int Count, int Offset = 0) {
  std::vector<double> Values;
  for (int i = 0; i < Count; ++i)
    Values.push_back(Level * (1 + 0.005 * std::sin(1.7 * (i + Offset))));
  return Values;
}

TEST(SpreadTest, TheIntervalCoversWhatVariesBetweenPasses) {
  // The same eighteen values, 960 to 1040 ns: dealt to six passes in turn
  // (each pass sees them all), or in order (each pass its own level).
  std::vector<std::vector<double>> Mixed(6), Apart(6);
  for (int i = 0; i < 18; ++i) {
    const double Value = 960 + i * 80.0 / 17;
    Mixed[static_cast<std::size_t>(i % 6)].push_back(Value);
    Apart[static_cast<std::size_t>(i / 3)].push_back(Value);
  }
  const TCell Steady = CellOf("quick", Mixed);
  const TCell Drifting = CellOf("quick", Apart);
  const auto SteadyInterval = MedianInterval(Steady, 1);
  const auto DriftingInterval = MedianInterval(Drifting, 1);
  ASSERT_TRUE(SteadyInterval && DriftingInterval);
  for (const auto& [Cell, Interval] :
       {std::pair{&Steady, *SteadyInterval}, std::pair{&Drifting, *DriftingInterval}}) {
    EXPECT_LE(Interval.Low, Cell->Stats.Median);
    EXPECT_GE(Interval.High, Cell->Stats.Median);
    const double HalfWidth = (Interval.High - Interval.Low) / 2 / Cell->Stats.Median * 100;
    EXPECT_NEAR(Interval.DetectablePercent, HalfWidth * std::sqrt(2.0), 1e-9);
  }
  EXPECT_GT(DriftingInterval->High - DriftingInterval->Low,
            1.3 * (SteadyInterval->High - SteadyInterval->Low));
  // Deterministic from its seed.
  EXPECT_EQ(MedianInterval(Drifting, 1)->Low, DriftingInterval->Low);
  EXPECT_FALSE(MedianInterval(CellOf("quick", {Around(1000, 4)}), 1));  // too few samples
}

TEST(SpreadTest, TheIntervalDrawsProcessesBeforeTheirPasses) {
  // Sixteen passes at four levels, four passes each: all passes of a level
  // in one process (what a state drawn at a process's start does), or
  // each process with one pass of every level. The passes are the same.
  const std::vector<double> Levels = {970, 990, 1010, 1030};
  const auto Cell = [&Levels](bool ByProcess) {
    std::vector<std::vector<double>> Passes;
    for (int p = 0; p < 16; ++p)
      Passes.push_back(Around(Levels[static_cast<std::size_t>(p / 4)], 3, p));
    TCell Made = CellOf("quick", Passes);
    for (TSample& Sample : Made.Samples) {
      const int32_t Level = (Sample.Pass - 1) / 4;  // the level its pass is at
      const int32_t Within = (Sample.Pass - 1) % 4;
      Sample.Process = ByProcess ? Level : Within;
    }
    return Made;
  };
  const auto Grouped = MedianInterval(Cell(true), 1);
  const auto Mixed = MedianInterval(Cell(false), 1);
  ASSERT_TRUE(Grouped && Mixed);
  EXPECT_GT(Grouped->High - Grouped->Low, 1.3 * (Mixed->High - Mixed->Low));
}

TEST(SpreadTest, AnIntervalOfFewPassesHoldsTheMedianAsOftenAsItSays) {
  // Cells of sixteen samples in five passes, each pass off by its own 2%
  // and each sample by 0.5% more: a 95% interval must hold the level the
  // samples are drawn around in about 95% of the cells (283 of these 300;
  // a plain percentile bootstrap of the passes, 267).
  constexpr int kCells = 300;
  constexpr double kLevel = 1000;
  TSplitMix64 Random(20261218);
  const auto Normal = [&Random] {  // Box-Muller over 53-bit uniforms
    constexpr double kTwoTo53 = 9007199254740992.0;
    const double U = (static_cast<double>(Random.Next() >> 11) + 0.5) / kTwoTo53;
    const double V = static_cast<double>(Random.Next() >> 11) / kTwoTo53;
    return std::sqrt(-2 * std::log(U)) * std::cos(2 * std::numbers::pi * V);
  };
  int Held = 0;
  for (int c = 0; c < kCells; ++c) {
    std::vector<std::vector<double>> Passes;
    for (const int Count : {4, 3, 3, 3, 3}) {
      const double PassLevel = kLevel * (1 + 0.02 * Normal());
      std::vector<double>& Pass = Passes.emplace_back();
      for (int i = 0; i < Count; ++i)
        Pass.push_back(PassLevel * (1 + 0.005 * Normal()));
    }
    const auto Interval = MedianInterval(CellOf("quick", Passes), static_cast<uint64_t>(c));
    ASSERT_TRUE(Interval);
    Held += Interval->Low <= kLevel && kLevel <= Interval->High;
  }
  EXPECT_GE(Held, kCells * 93 / 100);
}

// A cell of real samples as a run takes them: Times[p] pass p's, the
// first process taking passes 0 and 1, the second passes 2 and 3.
TCell CellOfTwoProcesses(const std::vector<std::vector<double>>& Times) {
  TCell Cell = CellOf("shaker", Times);
  for (TSample& Sample : Cell.Samples) {
    Sample.Pass -= 1;
    Sample.Process = Sample.Pass < 2 ? 0 : 1;
  }
  return Cell;
}

TEST(SpreadTest, OneWildSampleDoesNotStretchTheInterval) {
  // A real cell of ten samples (ns per sort), the last four times the
  // rest and not preempted: the first process took passes 0 and 1, the
  // second passes 2 and 3. Resamples that draw the last pass over and over
  // put their median at the wild sample; the interval must not follow them.
  const TCell Cell =
      CellOfTwoProcesses({{29.7}, {32.7, 31.7, 31.5}, {33.2, 32.3, 32.7}, {32.8, 32.4, 131.0}});
  const auto Interval = MedianInterval(Cell, 1);
  ASSERT_TRUE(Interval);
  EXPECT_LT(Interval->High, 1.1 * Cell.Stats.Median);
  EXPECT_GT(Interval->Low, 0.9 * Cell.Stats.Median);
}

// The same in the first process, whose passes 0 and 1 are one cluster:
// two real cells of ten samples, one wild in the middle of a pass, one
// the run's cold first sample. Each seed is a stream of resamples. A whole
// pass at another level is no wild sample: it still widens the interval.
TEST(SpreadTest, OneWildSampleOfTheFirstProcessDoesNotStretchTheInterval) {
  const std::vector<std::vector<double>> Cells[] = {
      {{27.0}, {27.0, 26.9, 49.6}, {26.7, 26.3, 26.2}, {27.2, 26.9, 27.0}},
      {{1236.6}, {525.8, 523.6, 524.4}, {523.6, 521.6, 522.2}, {516.0, 520.5, 520.5}}};
  for (const auto& Passes : Cells) {
    const TCell Cell = CellOfTwoProcesses(Passes);
    for (const uint64_t Seed : {1, 2, 3}) {
      SCOPED_TRACE(Passes[0][0]);
      const auto Interval = MedianInterval(Cell, Seed);
      ASSERT_TRUE(Interval);
      EXPECT_LT(Interval->High, 1.1 * Cell.Stats.Median);
      EXPECT_GT(Interval->Low, 0.9 * Cell.Stats.Median);
    }
  }
  const TCell Apart =
      CellOfTwoProcesses({{100}, {100, 101, 100}, {130, 131, 130}, {100, 100, 101}});
  const auto Interval = MedianInterval(Apart, 1);
  ASSERT_TRUE(Interval);
  EXPECT_GT(Interval->High, 1.1 * Apart.Stats.Median);
}

TEST(SpreadTest, TwoLevelsAreTwoTightGroupsOfPassesNotADriftOrAnOutlier) {
  struct TCase {
    const char* Name;
    std::vector<double> PassLevels;  // three samples a pass at each level
    bool TwoLevels;
  };
  const TCase Cases[] = {
      {"two states", {100, 131, 100, 130, 101, 131}, true},
      {"one state", {100, 101, 100, 100, 101, 100}, false},
      {"a slow drift", {100, 106, 112, 118, 124, 130}, false},
      {"one odd pass", {100, 100, 140, 100, 101, 100}, false},
      {"a small step", {100, 105, 100, 105, 100, 105}, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::vector<double>> Passes;
    for (std::size_t p = 0; p < Case.PassLevels.size(); ++p)
      Passes.push_back(Around(Case.PassLevels[p] * 10, 3, static_cast<int>(p)));
    const auto Levels = FindTwoLevels(CellOf("quick", Passes));
    ASSERT_EQ(Levels.has_value(), Case.TwoLevels);
    if (Levels) {
      EXPECT_NEAR(Levels->Low, 1000, 15);
      EXPECT_NEAR(Levels->High, 1305, 15);
      EXPECT_EQ(Levels->LowPasses, 3);
      EXPECT_EQ(Levels->HighPasses, 3);
    }
  }
}

TEST(SpreadTest, ARatioToTheBaselineIsJudgedFromPairsOfOneRepetition) {
  // Both sides drift alike pass by pass (the machine), so the pairs keep
  // the ratio where unpaired medians would not.
  const std::vector<double> Drift = {1.0, 1.3, 0.9, 1.2};
  const auto Run = [&Drift](double Factor) {
    std::vector<std::vector<double>> Passes;
    for (std::size_t p = 0; p < Drift.size(); ++p)
      Passes.push_back(Around(1000 * Factor * Drift[p], 4, static_cast<int>(p)));
    return Passes;
  };
  struct TCase {
    double Factor;
    TVerdict Verdict;
  };
  for (const TCase& Case : {TCase{1.10, TVerdict::Slower}, TCase{0.90, TVerdict::Faster},
                            TCase{1.00, TVerdict::Equivalent}}) {
    SCOPED_TRACE(Case.Factor);
    const TCell Baseline = CellOf("quick", Run(1));
    const TCell Candidate = CellOf("planted-slow", Run(Case.Factor));
    const TBaselineRatio Ratio = RatioToBaseline(Baseline, Candidate, {});
    EXPECT_EQ(Ratio.Baseline, "quick");
    EXPECT_EQ(Ratio.Pairs, 16);
    EXPECT_NEAR(Ratio.Ratio, Case.Factor, 0.01);
    ASSERT_TRUE(Ratio.Low && Ratio.High);
    EXPECT_LT(*Ratio.High - *Ratio.Low, 0.03);
    EXPECT_EQ(Ratio.Verdict, Case.Verdict);
  }
  // Only the repetitions both took pair up; too few pairs, no verdict.
  const TCell Baseline = CellOf("quick", {Around(1000, 12)});
  const TCell Short = CellOf("shaker", {Around(1100, 5)});
  const TBaselineRatio Few = RatioToBaseline(Baseline, Short, {});
  EXPECT_EQ(Few.Pairs, 5);
  EXPECT_EQ(Few.Verdict, TVerdict::TooFewSamples);
  EXPECT_FALSE(Few.Low);

  std::vector<TCell> Cells = {Baseline, Short, CellOf("bubble", {Around(2000, 12)})};
  AddBaselineRatios(Cells, "quick");
  EXPECT_FALSE(Cells[0].VsBaseline);
  ASSERT_TRUE(Cells[2].VsBaseline);
  EXPECT_EQ(Cells[2].VsBaseline->Verdict, TVerdict::Slower);
}

}  // namespace
}  // namespace sortbench::lab
