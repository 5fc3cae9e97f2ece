// What the comparison of two records flags, on this machine:
//   a replay of a run (same seed, same batches, so the same inputs) should
//   flag at most about 5% of its cells as changed;
//   a run where quick sort is replaced by the planted 10% slower quick sort
//   ("planted-slow": quick sort, then a busy wait of a tenth of its time)
//   should flag most of quick sort's cells as slower.
// Run on a quiet machine; about two minutes.
#include <cstdio>
#include <string>

#include "lab/analysis/Compare.h"
#include "lab/measure/Runner.h"
#include "lab/plan/Planted.h"

namespace sortbench::lab {
namespace {

TPlan CheckPlan() {
  TPlan Plan = DefaultPlan();
  Plan.Methods = {"quick", "binary-insertion", "straight-insertion"};
  Plan.Sizes = {100, 1000, 10000};
  Plan.Policy.Seed = 777;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 20;
  Plan.Policy.MaxSamples = 30;
  Plan.Policy.CountOperations = false;
  return Plan;
}

// The original's batch sizes, so every sample sorts the same arrays; under
// another name where a stand-in takes a method's place.
TRunOptions SameBatches(const TRunResult& Original, const std::string& From = "",
                        const std::string& To = "") {
  TRunOptions Options;
  for (const TCell& Cell : Original.Cells) {
    const std::string Method = Cell.Method == From ? To : Cell.Method;
    Options.FixedBatches[CellKey(Method, Cell.Pattern, Cell.N)] = Cell.Batch;
  }
  return Options;
}

// Counts the cells of Method (all when empty; all others when Except).
void Tally(const char* Title, const TComparison& Comparison, const std::string& Method,
           bool Except = false) {
  int Changed = 0, Slower = 0, Total = 0;
  for (const TCellComparison& Cell : Comparison.Cells) {
    if (!Method.empty() && (Cell.Method == Method) == Except)
      continue;
    ++Total;
    Changed += Cell.Verdict == TVerdict::Faster || Cell.Verdict == TVerdict::Slower ? 1 : 0;
    Slower += Cell.Verdict == TVerdict::Slower ? 1 : 0;
  }
  std::printf("%s: %d of %d cells changed (%.0f%%), %d slower\n", Title, Changed, Total,
              100.0 * Changed / Total, Slower);
}

}  // namespace
}  // namespace sortbench::lab

int main() {
  using namespace sortbench::lab;
  RegisterPlantedMethods();
  const TPlan Plan = CheckPlan();
  const TRunResult Original = RunPlan(Plan);
  const TRunResult Replay = RunPlan(Plan, SameBatches(Original));
  Tally("replay of the same plan", CompareRuns(Original, Replay), "");

  TPlan Slowed = Plan;
  Slowed.Methods[0] = "planted-slow";
  TRunResult Slow = RunPlan(Slowed, SameBatches(Original, "quick", "planted-slow"));
  // The slowed routine stands in for quick sort: compare it as quick sort.
  for (TCell& Cell : Slow.Cells) {
    if (Cell.MethodId == "planted-slow")
      Cell.Method = Cell.MethodId = "quick";
  }
  const TComparison Comparison = CompareRuns(Original, Slow);
  Tally("quick sort slowed by 10%", Comparison, "quick");
  Tally("the other methods in that run", Comparison, "quick", true);
  return 0;
}
