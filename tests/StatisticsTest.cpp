// A cell's statistics, growth fits and the sharing of the budget, against
// values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Growth.h"
#include "lab/measure/CostModel.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

TEST(StatisticsTest, HandComputedCell) {
  // Sorted: 90 100 100 110 200 -> median 100; deviations 10 0 0 10 100 ->
  // MAD 10, err% 10; mean 120.
  const std::vector<double> Samples{100, 110, 90, 200, 100};
  const TStatistics Stats = ComputeStatistics(Samples);
  EXPECT_EQ(Stats.Count, 5);
  EXPECT_DOUBLE_EQ(Stats.Median, 100);
  EXPECT_DOUBLE_EQ(Stats.Minimum, 90);
  EXPECT_DOUBLE_EQ(Stats.Mean, 120);
  EXPECT_DOUBLE_EQ(Stats.Mad, 10);
  EXPECT_DOUBLE_EQ(Stats.ErrPercent, 10);
  EXPECT_TRUE(Stats.Unstable);

  EXPECT_DOUBLE_EQ(Median({4, 1, 3, 2}), 2.5);
  const TStatistics Tight = ComputeStatistics(std::vector<double>{1000, 1010, 990, 1000});
  EXPECT_DOUBLE_EQ(Tight.ErrPercent, 0.5);
  EXPECT_FALSE(Tight.Unstable);
  EXPECT_EQ(ComputeStatistics({}).Count, 0);
}

TEST(StatisticsTest, PreemptedSamplesAreCountedAndLeftOutOfTheUndisturbedFigures) {
  TCell Cell;
  Cell.Batch = 10;
  for (const auto& [Ns, Preempted] : {std::pair{1000, false}, {1100, false}, {5000, true}}) {
    TSample Sample;
    Sample.BatchNanoseconds = Ns;
    Sample.Preempted = Preempted;
    Cell.Samples.push_back(Sample);
  }
  UpdateCellStatistics(Cell);
  EXPECT_EQ(Cell.PreemptedSamples, 1);
  EXPECT_DOUBLE_EQ(Cell.Stats.Median, 110);  // per sort: batch of 10
  EXPECT_EQ(Cell.Undisturbed.Count, 2);
  EXPECT_DOUBLE_EQ(Cell.Undisturbed.Median, 105);
}

TEST(GrowthTest, SyntheticPowerLawsAreRecognised) {
  struct TCase {
    const char* Class;
    double (*Time)(double);
    double Exponent;
  };
  const TCase Cases[] = {
      {"N^2", [](double N) { return 0.5 * N * N; }, 2.0},
      {"N", [](double N) { return 3 * N; }, 1.0},
      {"N log N", [](double N) { return 2 * N * std::log2(N); }, 1.2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Class);
    std::vector<TGrowthPoint> Points;
    for (int32_t N : {1000, 10000, 100000, 1000000})
      Points.push_back({N, Case.Time(N)});
    const TGrowthFit Fit = FitGrowth(Points);
    EXPECT_EQ(Fit.BestClass, Case.Class);
    EXPECT_NEAR(Fit.Exponent, Case.Exponent, 0.1);
    EXPECT_GT(Fit.RSquared, 0.99);
    ASSERT_EQ(Fit.LocalSlopes.size(), 3u);
  }
}

TEST(GrowthTest, LocalSlopesShowAChangeOfBehaviour) {
  // Linear up to 10^4, quadratic above: one exponent would hide it.
  const TGrowthFit Fit = FitGrowth({{1000, 1e4}, {10000, 1e5}, {100000, 1e7}});
  ASSERT_EQ(Fit.LocalSlopes.size(), 2u);
  EXPECT_NEAR(Fit.LocalSlopes[0].Exponent, 1.0, 1e-9);
  EXPECT_NEAR(Fit.LocalSlopes[1].Exponent, 2.0, 1e-9);
}

TEST(GrowthTest, RunFitsLeaveOutSortsBelowTenMicroseconds) {
  std::vector<TCell> Cells;
  for (const auto& [N, Ns] : {std::pair{10, 50.0}, {1000, 2e4}, {10000, 2e6}, {100000, 2e8}}) {
    TCell Cell;
    Cell.Method = "bubble";
    Cell.Pattern = "random";
    Cell.N = N;
    Cell.Stats.Count = 10;
    Cell.Stats.Median = Ns;
    Cells.push_back(Cell);
  }
  const std::vector<TGrowthFit> Fits = FitRunGrowth(Cells);
  ASSERT_EQ(Fits.size(), 1u);
  EXPECT_EQ(Fits[0].Points, 3);
  EXPECT_NEAR(Fits[0].Exponent, 2.0, 1e-9);
  EXPECT_EQ(Fits[0].BestClass, "N^2");
}

TEST(GrowthTest, TheExponentsIntervalCoversItsNoiseAndVanishesWithoutIt) {
  // Exactly N^2: no residuals, no width. With a wobble of +-10% the 95%
  // interval holds 2 and is wider than the wobble's own slope error.
  std::vector<TGrowthPoint> Exact, Wobbly;
  int Sign = 1;
  for (int32_t N : {1000, 3000, 10000, 30000, 100000}) {
    Exact.push_back({N, 1e-3 * N * N});
    Wobbly.push_back({N, 1e-3 * N * N * (1 + 0.1 * (Sign = -Sign))});
  }
  EXPECT_NEAR(FitGrowth(Exact).ExponentHalfWidth, 0, 1e-9);
  const TGrowthFit Fit = FitGrowth(Wobbly);
  EXPECT_GT(Fit.ExponentHalfWidth, 0.01);
  EXPECT_LT(std::abs(Fit.Exponent - 2), Fit.ExponentHalfWidth);
  // Two points: a line through both, no interval to give.
  EXPECT_EQ(FitGrowth({Exact[0], Exact[1]}).ExponentHalfWidth, 0);
}

TEST(GrowthTest, ACountsClassIsTheTextbookOneForEachMethodAndPattern) {
  // The program's six routines counted on real inputs: the class comes
  // from their exact counts, whatever the clock did.
  const std::map<std::string, std::array<const char*, 3>> Textbook = {
      // random, ascending, descending
      {"quick", {"N log N", "N log N", "N log N"}},
      {"binary-insertion", {"N^2", "N log N", "N^2"}},
      {"straight-insertion", {"N^2", "N", "N^2"}},
      {"straight-selection", {"N^2", "N^2", "N^2"}},
      {"shaker", {"N^2", "N", "N^2"}},
      {"bubble", {"N^2", "N^2", "N^2"}},
  };
  const std::array<const char*, 3> Patterns = {"random", "ascending", "descending"};
  std::vector<TCell> Cells;
  IntArray Input;
  for (const auto& [Id, Classes] : Textbook) {
    for (const char* Pattern : Patterns) {
      for (const int32_t N : {10, 100, 1000, 3000}) {
        TCell Cell;
        Cell.Method = Id;
        Cell.MethodId = Id;
        Cell.Pattern = Pattern;
        Cell.N = N;
        GeneratePattern(Pattern, N, 7, IntArray(), Input);
        Cell.Counts = CountCell(*FindLabMethod(Id), {Input.begin(), Input.end()});
        Cells.push_back(std::move(Cell));
      }
    }
  }
  for (const TGrowthFit& Fit : FitRunGrowth(Cells)) {
    const auto Column = std::find(Patterns.begin(), Patterns.end(), Fit.Pattern) - Patterns.begin();
    EXPECT_EQ(Fit.CountClass, Textbook.at(Fit.Method)[static_cast<std::size_t>(Column)])
        << Fit.Method << " on " << Fit.Pattern << " (comparisons " << Fit.ComparisonsClass
        << ", stores " << Fit.StoresClass << ")";
    EXPECT_EQ(Fit.CountClass, LargerClass(Fit.ComparisonsClass, Fit.StoresClass));
    EXPECT_TRUE(Fit.BestClass.empty()) << "no times, no time class";
    // Binary insertion's two counts part: few comparisons, many stores.
    if (Fit.Method == "binary-insertion" && Fit.Pattern == "random") {
      EXPECT_EQ(Fit.ComparisonsClass, "N log N");
      EXPECT_EQ(Fit.StoresClass, "N^2");
    }
  }
}

TEST(GrowthTest, CountClassesOfPlainSeries) {
  const struct {
    std::vector<TCountPoint> Points;
    const char* Class;
  } Cases[] = {
      {{{10, 9}, {100, 99}, {1000, 999}}, "N"},
      {{{10, 45}, {100, 4950}, {1000, 499500}}, "N^2"},
      {{{100, 700}, {1000, 11000}, {10000, 155000}}, "N log N"},
      {{{10, 0}, {100, 0}, {1000, 0}}, "1"},  // nothing stored into a sorted array
      {{{10, 3}, {100, 3}}, "1"},
      {{{1000, 999}}, ""},  // one size shows no growth
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(CountClass(Case.Points), Case.Class) << Case.Points.size() << " points";
  EXPECT_EQ(LargerClass("N log N", "N^2"), "N^2");
  EXPECT_EQ(LargerClass("N", ""), "N");
  EXPECT_DOUBLE_EQ(ClassShape("N log N", 1024), 1024.0 * 10);
  EXPECT_THROW(ClassShape("N^3", 10), std::invalid_argument);
}

TEST(BudgetTest, CheapCellsGetWhatTheyWantAndTheRestFlowsOn) {
  // 150 to share: single samples (12) and minimums (98 more) all fit; of
  // the 40 left the cheap cells take all they want (5 more each), the dear
  // ones split the remaining 30.
  const auto Shares = ShareBudget({1, 1, 5, 5}, {5, 5, 50, 50}, {10, 10, 100, 100}, 150);
  EXPECT_DOUBLE_EQ(Shares[0], 10);
  EXPECT_DOUBLE_EQ(Shares[1], 10);
  EXPECT_DOUBLE_EQ(Shares[2], 65);
  EXPECT_DOUBLE_EQ(Shares[3], 65);
}

TEST(BudgetTest, EveryMinimumComesBeforeAnyCellsExtraSamples) {
  // Minimums 10 + 10 + 30 = 50 fit in 60; the cheap cells' wants of 100
  // must not eat the dear cell's minimum.
  const auto Shares = ShareBudget({1, 1, 3}, {10, 10, 30}, {100, 100, 300}, 60);
  EXPECT_GE(Shares[2], 30);
  EXPECT_GE(Shares[0], 10);
  EXPECT_NEAR(Shares[0] + Shares[1] + Shares[2], 60, 1e-9);
}

TEST(BudgetTest, ACellPastItsMinimumStillGetsWhatItWants) {
  // Both have their minimum of samples (nothing more is owed them); one
  // not yet precise wants 30 more, which the budget holds.
  const auto Shares = ShareBudget({1, 1}, {0, 0}, {30, 0}, 100);
  EXPECT_DOUBLE_EQ(Shares[0], 30);
  EXPECT_DOUBLE_EQ(Shares[1], 0);
}

TEST(BudgetTest, WhenNotEverySingleSampleFitsTheCheapestStillGetTheirs) {
  const auto Shares = ShareBudget({1, 2, 50, 60}, {5, 10, 250, 300}, {10, 20, 500, 600}, 20);
  // The two dear cells cannot have one sample: nothing for them, and their
  // part goes to the cheap ones: first their minimums (5 and 10), then the
  // 5 left over their wants, equally.
  EXPECT_DOUBLE_EQ(Shares[2], 0);
  EXPECT_DOUBLE_EQ(Shares[3], 0);
  EXPECT_DOUBLE_EQ(Shares[0], 5 + 2.5);
  EXPECT_DOUBLE_EQ(Shares[1], 10 + 2.5);
}

TEST(BudgetTest, ADearCellGetsWhatIsLeftAfterTheCheapMinimums) {
  // 80: the cheap minimums (10 + 10) first, the dear cell the other 60,
  // which holds one of its samples (50) but not its minimum.
  EXPECT_EQ(ShareBudget({1, 1, 50}, {10, 10, 500}, {20, 20, 1000}, 80),
            (std::vector<double>{10, 10, 60}));
  // 60: its 40 cannot hold a sample, so it is given up for the cheap ones.
  const auto Shares = ShareBudget({1, 1, 50}, {10, 10, 500}, {20, 20, 1000}, 60);
  EXPECT_DOUBLE_EQ(Shares[2], 0);
  EXPECT_DOUBLE_EQ(Shares[0], 20);
}

TEST(CostModelTest, ExtrapolatesWithTheLocalExponent) {
  TLabMethod Method;
  Method.Id = "m";
  Method.Growth = TGrowthClass::NSquared;
  TCostModel Model;
  EXPECT_GT(Model.PredictSort(Method, "random", 1000), 0);  // a prior
  Model.Record("m", "random", 1000, 1e5);
  EXPECT_DOUBLE_EQ(Model.PredictSort(Method, "random", 10000), 1e7);  // class exponent 2
  Model.Record("m", "random", 10000, 1e6);                            // seen to grow linearly
  EXPECT_NEAR(Model.PredictSort(Method, "random", 100000), 1e7, 1);
  EXPECT_DOUBLE_EQ(Model.PredictSort(Method, "random", 1000), 1e5);
}

}  // namespace
}  // namespace sortbench::lab
