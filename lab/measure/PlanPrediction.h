// How long a plan will take, told before it starts: from the record of an
// earlier run of it where there is one (a replay), from the cost model's
// priors otherwise. A plan far beyond its budget, or long with none, needs
// the user's word first; the front ends ask for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lab/plan/Plan.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// A plan with no budget needs the user's word beyond this many seconds...
inline constexpr double kLongPlanSeconds = 600;
// ...and one with a budget when its least work is this many times the
// budget: the runner would skip nearly every cell (the default plan's least
// work is some 15 times its budget, most of it in cells that are skipped).
inline constexpr double kFarOverBudget = 100;

struct TCellPrediction {
  std::string Method;  // as the cell names it ("quick", "bubble#2")
  std::string Pattern;
  int32_t N = 0;
  double Seconds = 0;  // its least work: the plan's minimum of samples and a count
};

struct TPlanPrediction {
  double Seconds = 0;                    // every cell's least work
  std::vector<TCellPrediction> Dearest;  // the three dearest cells, dearest first
  bool NeedsConsent = false;             // see kLongPlanSeconds and kFarOverBudget
};

// Predicts Plan; Measured, when given, is an earlier run of the same cells
// (its medians count where they exist, and guide the cost model elsewhere).
// A plugin's method, unknown here, is predicted as an N log N sort.
TPlanPrediction PredictPlan(const TPlan& Plan, const TRunResult* Measured = nullptr);

}  // namespace sortbench::lab
