// Does the program's build make each sorting routine as fast as other
// compiled forms of the same algorithm? Each routine is timed beside the
// plain C rendition in bench/alt/PlainSorts.c built with other compilers and
// flags, on the same shuffled input, and the run ends with a table of medians
// and the ratio program / fastest other form.
//
// n = 1000 and 10000 by default; SORTBENCH_BENCH_FULL=1 adds n = 100000,
// where one quadratic sort takes seconds: pick a method with
// --benchmark_filter=BubbleSort/100000 and the like to keep a run short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/alt/PlainSorts.h"
#include "sorting/SortMethods.h"

namespace sortbench {
namespace {

using TRoutine = void (*)(int32_t* A, int32_t High);

struct TForm {
  std::string_view Id;      // names the benchmark and heads the table's column
  std::string_view Flags;   // how the form was compiled
  const TPlainForm* Plain;  // nullptr: the program's own routines
};

const std::vector<TForm>& Forms() {
  static const std::vector<TForm> All = [] {
    std::vector<TForm> List{
        {"program", "the program's own routines, as this build compiled them", nullptr}};
#ifdef SORTBENCH_PLAIN_GCC
    List.push_back({"gcc", "plain C, gcc -O2", &PlainGccO2});
    List.push_back({"gcc_noslp", "plain C, gcc -O2 -fno-tree-slp-vectorize", &PlainGccO2NoSlp});
    List.push_back({"gcc_noifcvt", "plain C, gcc -O2 -fno-if-conversion -fno-if-conversion2",
                    &PlainGccO2NoIfConversion});
#endif
#ifdef SORTBENCH_PLAIN_CLANG
    List.push_back({"clang", "plain C, clang -O2", &PlainClangO2});
#endif
    return List;
  }();
  return All;
}

TRoutine RoutineOf(const TForm& Form, std::size_t Method) {
  return Form.Plain == nullptr ? SortMethods[Method].Sort : Form.Plain->Sorts[Method];
}

// Distinct uniform shuffles of 0..N-1, the same ones in the same order for
// every form. Iterations cycle through them because a branch predictor
// learns an input sorted over and over: on one repeated shuffle quick sort
// took a third to a half of its time at N = 1000, unevenly between the forms.
const std::vector<std::vector<int32_t>>& ShuffledInputs(int32_t N) {
  static std::map<int32_t, std::vector<std::vector<int32_t>>> Pools;
  std::vector<std::vector<int32_t>>& Pool = Pools[N];
  if (Pool.empty()) {
    constexpr int32_t kPoolElements = 4'000'000;  // 16 MB of inputs at most
    const int32_t Count = std::clamp(kPoolElements / std::max(N, 1), 3, 64);
    std::vector<int32_t> A(static_cast<std::size_t>(N));
    std::iota(A.begin(), A.end(), 0);
    std::mt19937 Engine(static_cast<uint32_t>(N));
    for (int32_t c = 0; c < Count; ++c) {
      std::shuffle(A.begin(), A.end(), Engine);
      Pool.push_back(A);
    }
  }
  return Pool;
}

void BM_Form(benchmark::State& State, TRoutine Sort, int32_t N) {
  const std::vector<std::vector<int32_t>>& Inputs = ShuffledInputs(N);
  std::vector<int32_t> Working(static_cast<std::size_t>(N));
  std::size_t Next = 0;
  for (auto _ : State) {
    const std::vector<int32_t>& Input = Inputs[Next];
    Next = (Next + 1) % Inputs.size();
    std::copy(Input.begin(), Input.end(), Working.begin());
    benchmark::ClobberMemory();
    const auto Begin = std::chrono::steady_clock::now();
    Sort(Working.data(), N - 1);
    const auto End = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Working.data());
    benchmark::ClobberMemory();
    State.SetIterationTime(std::chrono::duration<double>(End - Begin).count());
    // A sorted permutation of 0..N-1 is 0..N-1: this also catches lost or
    // duplicated values.
    for (int32_t i = 0; i < N; ++i) {
      if (Working[static_cast<std::size_t>(i)] != i) {
        State.SkipWithError("result is not 0..N-1");
        return;
      }
    }
  }
}

struct TCase {
  std::size_t Method;
  int32_t N;
  std::size_t Form;
};

// The registered benchmarks by name, and the medians the run reported.
std::map<std::string, TCase>& Cases() {
  static std::map<std::string, TCase> All;
  return All;
}

// Prints the usual console lines, keeps each benchmark's median and ends
// with the comparison table.
class TCompareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& R : Reports) {
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      const bool Single = R.run_type == Run::RT_Iteration && R.repetitions <= 1;
      if (R.error_occurred || !(Median || Single))
        continue;
      const auto Found = Cases().find(R.run_name.function_name);
      if (Found == Cases().end())
        continue;
      const TCase& Case = Found->second;
      FMedians[{Case.Method, Case.N}][Case.Form] = R.GetAdjustedRealTime();
    }
  }

  // The table is Markdown, ready for the README.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* Out = stdout;
    std::fflush(Out);
    std::fprintf(Out,
                 "\nMedian microseconds per call on shuffled input; ratio = program / fastest"
                 " other form.\n\n");
    for (const TForm& Form : Forms()) {
      std::fprintf(Out, "- %.*s: %.*s\n", static_cast<int>(Form.Id.size()), Form.Id.data(),
                   static_cast<int>(Form.Flags.size()), Form.Flags.data());
    }
    std::fprintf(Out, "\n| method | n |");
    for (const TForm& Form : Forms()) {
      std::fprintf(Out, " %.*s |", static_cast<int>(Form.Id.size()), Form.Id.data());
    }
    std::fprintf(Out, " ratio |\n|---|---:|");
    for (std::size_t f = 0; f <= Forms().size(); ++f) {
      std::fprintf(Out, "---:|");
    }
    std::fprintf(Out, "\n");
    for (const auto& [Key, Times] : FMedians) {
      const std::string_view Name = SortMethods[Key.first].Name;
      std::fprintf(Out, "| %.*s | %d |", static_cast<int>(Name.size()), Name.data(), Key.second);
      double Best = 0;
      for (std::size_t f = 0; f < Forms().size(); ++f) {
        const auto Time = Times.find(f);
        if (Time == Times.end()) {
          std::fprintf(Out, " - |");
          continue;
        }
        std::fprintf(Out, Time->second < 100 ? " %.1f |" : " %.0f |", Time->second);
        if (f != 0 && (Best == 0 || Time->second < Best)) {
          Best = Time->second;
        }
      }
      const auto Program = Times.find(0);
      if (Program != Times.end() && Best > 0) {
        std::fprintf(Out, " %.2f |\n", Program->second / Best);
      } else {
        std::fprintf(Out, " - |\n");
      }
    }
    std::fflush(Out);
  }

 private:
  // (method, n) -> form -> median microseconds
  std::map<std::pair<std::size_t, int32_t>, std::map<std::size_t, double>> FMedians;
};

bool FullRange() {
  const char* Full = std::getenv("SORTBENCH_BENCH_FULL");
  return Full != nullptr && std::string_view(Full) == "1";
}

void RegisterAll() {
  std::vector<int32_t> Sizes{1000, 10000};
  if (FullRange())
    Sizes.push_back(100000);
  for (std::size_t m = 0; m < SortMethods.size(); ++m) {
    for (int32_t N : Sizes) {
      for (std::size_t f = 0; f < Forms().size(); ++f) {
        const std::string Name = std::string(SortMethods[m].Name) + "/" + std::to_string(N) + "/" +
                                 std::string(Forms()[f].Id);
        Cases()[Name] = TCase{m, N, f};
        auto* Bench =
            benchmark::RegisterBenchmark(Name.c_str(), BM_Form, RoutineOf(Forms()[f], m), N);
        Bench->UseManualTime()->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
        // Many short repetitions, run in random order (see main): their
        // median stands up to the slow spells of a shared machine. A
        // quadratic method at N = 100000 takes seconds per call: one call
        // per repetition, five of them.
        const bool Quadratic = SortMethods[m].Name != "QuickSort";
        if (Quadratic && N >= 100000) {
          Bench->Iterations(1)->Repetitions(5);
        } else {
          Bench->MinTime(0.05)->Repetitions(15);
        }
      }
    }
  }
}

// The plain forms list the methods in the program's report order.
bool SameMethodOrder() {
  constexpr std::string_view Expected[] = {
      "QuickSort",  "BinaryInsertionSort", "StraightInsertionSort", "StraightSelectionSort",
      "ShakerSort", "BubbleSort"};
  return std::equal(
      std::begin(Expected), std::end(Expected), SortMethods.begin(), SortMethods.end(),
      [](std::string_view Name, const TSortMethod& Method) { return Name == Method.Name; });
}

}  // namespace
}  // namespace sortbench

int main(int argc, char** argv) {
  if (!sortbench::SameMethodOrder()) {
    std::fprintf(stderr,
                 "compare_bench: the method table changed; update bench/alt/PlainSorts.c\n");
    return 1;
  }
  sortbench::RegisterAll();
  // Repetitions run in random order across the benchmarks, so a slow spell of
  // a shared machine does not fall on one form alone. A later flag overrides.
  static char Interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> Args(argv, argv + argc);
  Args.insert(Args.begin() + 1, Interleave);
  int ArgCount = static_cast<int>(Args.size());
  benchmark::Initialize(&ArgCount, Args.data());
  if (benchmark::ReportUnrecognizedArguments(ArgCount, Args.data())) {
    return 1;
  }
  sortbench::TCompareReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
