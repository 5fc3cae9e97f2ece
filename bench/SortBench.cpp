// Each method over sizes 10..100000 on shuffled input, a fresh copy of the
// input per iteration outside the measured time, with the time per unit of
// the method's growth (n log n for quick sort, n^2 for the others).
//
// The quadratic methods stop at 10000 unless SORTBENCH_BENCH_FULL=1 is set:
// at 100000 a single bubble sort takes seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sorting/SortMethods.h"
#include "testing/TestArrays.h"

namespace sortbench {
namespace {

// A shuffle of 0..N-1 from a fixed seed: the same inputs in every run.
IntArray ShuffledInput(int32_t N, uint32_t Seed) {
  TRandomGenerator Random(Seed);
  IntArray A(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i)
    A[static_cast<std::size_t>(i)] = i;
  for (int32_t i = N - 1; i > 0; --i) {
    std::swap(A[static_cast<std::size_t>(i)], A[static_cast<std::size_t>(Random.Below(i + 1))]);
  }
  return A;
}

// Iterations cycle through several different shuffles: sorting one input
// over and over lets the branch predictor learn it, and quick sort at
// n = 1000 then ran in a third to a half of its real time.
constexpr uint32_t kInputCount = 16;

void BM_Sort(benchmark::State& State, const TSortMethod& Method, bool Quadratic) {
  const auto N = static_cast<int32_t>(State.range(0));
  std::vector<IntArray> Inputs;
  for (uint32_t Seed = 1; Seed <= kInputCount; ++Seed) {
    Inputs.push_back(ShuffledInput(N, Seed * 7919u + static_cast<uint32_t>(N)));
  }
  IntArray Working;
  std::size_t Next = 0;
  for (auto _ : State) {
    CopyArray(Inputs[Next], Working);
    Next = (Next + 1) % Inputs.size();
    const auto Begin = std::chrono::steady_clock::now();
    Method.Sort(Working.data(), HighOf(Working));
    const auto End = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Working.data());
    benchmark::ClobberMemory();
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count());
    if (!std::is_sorted(Working.begin(), Working.end())) {
      State.SkipWithError("result not sorted");
      break;
    }
  }
  const double n = N;
  const double Units = Quadratic ? n * n : n * std::max(1.0, std::log2(n));
  State.counters[Quadratic ? "per_n2" : "per_nlogn"] = benchmark::Counter(
      Units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  State.SetComplexityN(N);
}

bool FullRange() {
  const char* Full = std::getenv("SORTBENCH_BENCH_FULL");
  return Full != nullptr && std::string(Full) == "1";
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const TSortMethod& Method : SortMethods) {
    const bool Quadratic = Method.Name != "QuickSort";
    const int64_t Largest = Quadratic && !FullRange() ? 10000 : 100000;
    auto* Bench =
        benchmark::RegisterBenchmark(std::string(Method.Name).c_str(), BM_Sort, Method, Quadratic);
    Bench->RangeMultiplier(10)->Range(10, Largest)->UseManualTime()->Unit(benchmark::kMicrosecond);
    Bench->Complexity(Quadratic ? benchmark::oNSquared : benchmark::oNLogN);
  }
  return true;
}();

}  // namespace
}  // namespace sortbench

BENCHMARK_MAIN();
