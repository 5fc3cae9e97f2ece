// A cell's statistics, growth fits and the sharing of the budget, against
// values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "lab/analysis/Growth.h"
#include "lab/record/Statistics.h"
#include "lab/measure/CostModel.h"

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
