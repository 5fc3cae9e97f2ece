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

#include "sorting/SortMethods.h"
#include "testing/TestArrays.h"

namespace sortbench {
namespace {

IntArray ShuffledInput(int32_t N) {
  // Fixed seeds: the same input in every run and for every method.
  TRandomGenerator& Random = ProcessRandom();
  IntArray A(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i) A[static_cast<std::size_t>(i)] = i;
  Random.Seed(static_cast<uint32_t>(N));
  for (int32_t i = N - 1; i > 0; --i) {
    std::swap(A[static_cast<std::size_t>(i)], A[static_cast<std::size_t>(Random.Below(i + 1))]);
  }
  return A;
}

void BM_Sort(benchmark::State& State, const TSortMethod& Method, bool Quadratic) {
  const auto N = static_cast<int32_t>(State.range(0));
  const IntArray Input = ShuffledInput(N);
  IntArray Working;
  for (auto _ : State) {
    CopyArray(Input, Working);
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
    auto* Bench = benchmark::RegisterBenchmark(std::string(Method.Name).c_str(), BM_Sort, Method,
                                               Quadratic);
    Bench->RangeMultiplier(10)->Range(10, Largest)->UseManualTime()->Unit(benchmark::kMicrosecond);
    Bench->Complexity(Quadratic ? benchmark::oNSquared : benchmark::oNLogN);
  }
  return true;
}();

}  // namespace
}  // namespace sortbench

BENCHMARK_MAIN();
