/*
 * Estimates the least time a plan can take by feeding an earlier run's medians, if given, to a
 * cost model and then asking it about each method on each input. The cell times are summed, the
 * dearest kept for display, and the sum compared with the budget or a fixed limit to decide on
 * consent.
 */
#include "lab/measure/PlanPrediction.h"

#include <algorithm>

#include "lab/measure/CostModel.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"

namespace sortbench::lab {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;
// A sample lasts at least about this long, however quick the sort (the
// runner batches sorts up to a thousand clock granularities).
constexpr double kLeastSampleNs = 20'000;
constexpr std::size_t kDearestShown = 3;

}  // namespace

TPlanPrediction PredictPlan(const TPlan& Plan, const TRunResult* Measured) {
  TCostModel Model;
  if (Measured != nullptr) {
    for (const TCell& Cell : Measured->Cells) {
      // A cell without samples has no median to learn from.
      if (!Cell.Samples.empty())
        Model.Record(Cell.MethodId, Cell.Pattern, Cell.N, Cell.Stats.Median);
    }
  }
  TLabMethod Unknown;  // a plugin's: not loaded in this process
  Unknown.Growth = TGrowthClass::NLogN;
  const std::vector<std::pair<std::string, int32_t>> Groups = PlanInputs(Plan);
  const std::vector<std::string> Entries = EntryNames(Plan.Methods);
  TPlanPrediction Prediction;
  std::vector<TCellPrediction> Cells;
  for (const auto& [Pattern, N] : Groups) {
    for (std::size_t i = 0; i < Plan.Methods.size(); ++i) {
      const TLabMethod* Known = FindLabMethod(Plan.Methods[i]);
      TLabMethod Method = Known != nullptr ? *Known : Unknown;
      // The model looks medians up by this id, so a plugin's earlier timings are still found.
      Method.Id = Plan.Methods[i];
      const double Sort = Model.PredictSort(Method, Pattern, N);
      // An unmeasured N log N sort of 100 values is predicted at about 4036 ns, so each sample
      // counts as 20000 ns instead.
      double Ns = Plan.Policy.MinSamples * std::max(Sort, kLeastSampleNs);
      if (Plan.Policy.CountOperations)
        Ns += Model.PredictCount(Method, Pattern, N);
      Cells.push_back({Entries[i], Pattern, N, Ns / kNanosecondsPerSecond});
      // Summed before the list is cut, so the total covers every cell.
      Prediction.Seconds += Cells.back().Seconds;
    }
  }
  std::sort(Cells.begin(), Cells.end(), [](const TCellPrediction& A, const TCellPrediction& B) {
    return A.Seconds > B.Seconds;
  });
  Cells.resize(std::min(Cells.size(), kDearestShown));
  Prediction.Dearest = std::move(Cells);
  // A budget of 60 seconds asks for consent beyond 6000.
  Prediction.NeedsConsent = Plan.Policy.BudgetSeconds
                                ? Prediction.Seconds > kFarOverBudget * *Plan.Policy.BudgetSeconds
                                : Prediction.Seconds > kLongPlanSeconds;
  return Prediction;
}

}  // namespace sortbench::lab
