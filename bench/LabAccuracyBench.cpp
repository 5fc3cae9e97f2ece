// How far the lab's figures can be trusted, shown four ways:
//   empty sample: what two clock readings cost (Google Benchmark);
//   (a) linearity: at N = 10 and 100 a batch's time grows linearly with its
//       number of sorts k, and the per-sort median the lab reports lies
//       within 3% of the fitted slope, so no fixed cost leaks into it;
//   (b) A/A: each method entered twice in one plan: the two cells' medians
//       within 3% of each other in at least 95% of the cells;
//   (c) at N = 1000 and 10000 the lab's median within 10% of Google
//       Benchmark's for the same routine on the same inputs;
//   (d) the err% each method reaches at N = 10 within one second.
// Prints Markdown tables for the README. About three minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lab/record/Statistics.h"
#include "lab/measure/Clock.h"
#include "lab/measure/Runner.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"

namespace sortbench::lab {
namespace {

constexpr uint64_t kSeed = 20261215;
constexpr int kGoogleInputs = 16;

void BM_EmptySample(benchmark::State& State) {
  const TLabClock& Clock = SystemLabClock();
  for (auto _ : State) {
    const int64_t Start = Clock.Now();
    const int64_t Stop = Clock.Now();
    benchmark::DoNotOptimize(Stop - Start);
  }
}
BENCHMARK(BM_EmptySample);

// The lab's own inputs for (random, N): repetition r, place 0.
void BM_Routine(benchmark::State& State, const TLabMethod* Method) {
  const auto N = static_cast<int32_t>(State.range(0));
  std::vector<IntArray> Inputs(kGoogleInputs);
  for (int r = 0; r < kGoogleInputs; ++r) {
    GeneratePattern("random", N, InputSeed(kSeed, "random", N, r, 0), {}, Inputs[r]);
  }
  IntArray Working;
  std::size_t Next = 0;
  for (auto _ : State) {
    Working = Inputs[Next];
    Next = (Next + 1) % Inputs.size();
    const auto Begin = std::chrono::steady_clock::now();
    Method->Sort(Working.data(), N - 1);
    const auto End = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Working.data());
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count());
  }
}

// Keeps each benchmark's median (of its repetitions) by name, quietly.
class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& Each : Runs) {
      if (Each.run_type == Run::RT_Aggregate && Each.aggregate_name == "median") {
        Medians[Each.run_name.function_name + "/" + Each.run_name.args] =
            Each.GetAdjustedRealTime();  // in the benchmark's unit: ns
      }
    }
  }
  std::map<std::string, double> Medians;
};

TRunResult Run(TPlan Plan, const std::map<std::string, int32_t>& Batches = {}) {
  Plan.Policy.Seed = kSeed;
  Plan.Policy.CountOperations = false;
  TRunOptions Options;
  Options.FixedBatches = Batches;
  return RunPlan(Plan, Options);
}

// Every batch size is its own entry of the method in one plan ("quick#2"
// with 4 sorts a sample, ...), so the runner interleaves them and a drift of
// the machine lands on all alike; the first entry keeps the lab's own batch.
void Linearity() {
  std::printf("\n(a) linearity: batch time against sorts per batch k = 4..64\n\n");
  std::printf("| method | N | slope ns/sort | intercept ns | lab median ns | deviation |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  const std::vector<int32_t> Ks{4, 8, 16, 32, 64};
  int Within = 0, Total = 0;
  for (const int32_t N : {10, 100}) {
    for (const std::string& Id : DefaultMethodIds()) {
      TPlan Plan;
      Plan.Methods.assign(Ks.size() + 1, Id);
      Plan.Patterns = {"random"};
      Plan.Sizes = {N};
      Plan.Policy.BudgetSeconds.reset();
      Plan.Policy.MinSamples = 60;
      Plan.Policy.MaxSamples = 60;
      std::map<std::string, int32_t> Batches;
      for (std::size_t i = 0; i < Ks.size(); ++i) {
        Batches[CellKey(Id + "#" + std::to_string(i + 2), "random", N)] = Ks[i];
      }
      const TRunResult Result = Run(Plan, Batches);
      double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
      for (const TCell& Cell : Result.Cells) {
        if (Cell.Method == Id)
          continue;
        const double X = Cell.Batch;
        const double Y = Cell.Stats.Median * Cell.Batch;
        Sx += X;
        Sy += Y;
        Sxx += X * X;
        Sxy += X * Y;
      }
      const double Count = static_cast<double>(Ks.size());
      const double Slope = (Sxy - Sx * Sy / Count) / (Sxx - Sx * Sx / Count);
      const double Intercept = (Sy - Slope * Sx) / Count;
      const TCell& Own = Result.Cells.front();
      const double Deviation = (Own.Stats.Median / Slope - 1) * 100;
      Within += std::fabs(Deviation) <= 3 ? 1 : 0;
      ++Total;
      std::printf("| %s | %d | %.1f | %.1f | %.1f (batch %d) | %+.1f%% |\n", Id.c_str(), N, Slope,
                  Intercept, Own.Stats.Median, Own.Batch, Deviation);
    }
  }
  std::printf("\nwithin 3%%: %d of %d cells\n", Within, Total);
}

void AA() {
  std::printf(
      "\n(b) A/A: every method twice in one plan, N = 10..10000, five patterns, 20 to 60 "
      "samples\n\n");
  TPlan Plan = DefaultPlan();
  Plan.Methods.clear();
  for (const std::string& Id : DefaultMethodIds()) {
    Plan.Methods.push_back(Id);
    Plan.Methods.push_back(Id);
  }
  Plan.Sizes = {10, 100, 1000, 10000};
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 20;
  Plan.Policy.MaxSamples = 60;
  const TRunResult Result = Run(Plan);
  std::map<std::string, double> First;
  int Within = 0, Total = 0;
  double Worst = 0;
  for (const TCell& Cell : Result.Cells) {
    const std::string Key = CellKey(Cell.MethodId, Cell.Pattern, Cell.N);
    if (Cell.Method == Cell.MethodId) {
      First[Key] = Cell.Stats.Median;
      continue;
    }
    const double Difference = std::fabs(Cell.Stats.Median / First[Key] - 1) * 100;
    Worst = std::max(Worst, Difference);
    Within += Difference <= 3 ? 1 : 0;
    ++Total;
  }
  std::printf("pairs within 3%%: %d of %d (%.0f%%); largest difference %.1f%%; %.0f s\n", Within,
              Total, 100.0 * Within / Total, Worst, Result.ElapsedSeconds);
}

// Method by method, Google Benchmark and the lab in turn, three rounds, so
// that both see the machine in the same state: this shared machine's speed
// for the same code drifts by up to 1.8x over minutes. The ratio given is
// the median of the three rounds' ratios.
constexpr int kRounds = 3;

void AgainstGoogleBenchmark() {
  std::printf("\n(c) the lab against Google Benchmark, random input, same inputs, %d rounds\n\n",
              kRounds);
  std::printf("| method | N | lab median µs | Google Benchmark median µs | lab / GB | rounds |\n");
  std::printf("|---|---:|---:|---:|---:|---|\n");
  for (const std::string& Id : DefaultMethodIds()) {
    std::map<int32_t, std::vector<std::pair<double, double>>> Rounds;  // N -> (lab, GB)
    for (int Round = 0; Round < kRounds; ++Round) {
      TMedianReporter Reporter;
      benchmark::RunSpecifiedBenchmarks(&Reporter, "^" + Id + "/");
      TPlan Plan;
      Plan.Methods = {Id};
      Plan.Patterns = {"random"};
      Plan.Sizes = {1000, 10000};
      Plan.Policy.BudgetSeconds.reset();
      Plan.Policy.MaxSamples = 15;
      for (const TCell& Cell : Run(Plan).Cells) {
        const auto Found = Reporter.Medians.find(Cell.MethodId + "/" + std::to_string(Cell.N));
        if (Found != Reporter.Medians.end()) {
          Rounds[Cell.N].push_back({Cell.Stats.Median, Found->second});
        }
      }
    }
    for (const auto& [N, Pairs] : Rounds) {
      std::vector<double> Ratios, Lab, Google;
      std::string Each;
      for (const auto& [L, G] : Pairs) {
        Ratios.push_back(L / G);
        Lab.push_back(L);
        Google.push_back(G);
        char Text[16];
        std::snprintf(Text, sizeof Text, "%s%.3f", Each.empty() ? "" : " ", L / G);
        Each += Text;
      }
      std::printf("| %s | %d | %.1f | %.1f | %.3f | %s |\n", Id.c_str(), N, Median(Lab) / 1e3,
                  Median(Google) / 1e3, Median(Ratios), Each.c_str());
    }
  }
}

void SmallPrecision() {
  std::printf("\n(d) N = 10, random, one second per method\n\n");
  std::printf("| method | median ns | err%% | samples | batch |\n|---|---:|---:|---:|---:|\n");
  for (const std::string& Id : DefaultMethodIds()) {
    TPlan Plan;
    Plan.Methods = {Id};
    Plan.Patterns = {"random"};
    Plan.Sizes = {10};
    Plan.Policy.BudgetSeconds = 1.0;
    Plan.Policy.PrecisionPercent = 0.5;  // keep sampling: show what a second gives
    Plan.Policy.MaxSamples = 1000;
    const TCell Cell = Run(Plan).Cells.at(0);
    std::printf("| %s | %.1f | %.2f | %d | %d |\n", Id.c_str(), Cell.Stats.Median,
                Cell.Stats.ErrPercent, Cell.Stats.Count, Cell.Batch);
  }
}

}  // namespace
}  // namespace sortbench::lab

int main(int argc, char** argv) {
  using namespace sortbench::lab;
  for (const std::string& Id : DefaultMethodIds()) {
    benchmark::RegisterBenchmark(Id.c_str(), BM_Routine, FindLabMethod(Id))
        ->Arg(1000)
        ->Arg(10000)
        ->UseManualTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kNanosecond);
  }
  benchmark::Initialize(&argc, argv);
  {
    benchmark::ConsoleReporter Quiet;
    std::printf("empty sample (two clock readings):\n");
    benchmark::RunSpecifiedBenchmarks(&Quiet, "BM_EmptySample");
  }
  AgainstGoogleBenchmark();
  Linearity();
  AA();
  SmallPrecision();
  return 0;
}
