// Two lab runs side by side, cell by cell: the ratio of the candidate's
// median time to the baseline's, a confidence interval for it, and a verdict
// that says "faster" or "slower" only when the whole interval clears the
// equivalence margin and the machine was the same under both (their speed
// probes agree, and neither run saw it change while the cell was
// measured); otherwise such a verdict is withheld. Deterministic: the
// bootstrap draws from a fixed seed.
//
// How a cell pair is judged:
// - Same inputs (equal, non-zero InputChecksum at every sample index, equal
//   sample counts): the samples are paired by index and resampled as pairs
//   (percentile bootstrap); the statistic is the ratio of the resample's
//   medians, so the interval is about the same figure as Ratio. Pairing
//   removes the spread that comes from the inputs themselves.
// - Otherwise: the Mann-Whitney U test (two-sided, normal approximation with
//   tie and continuity correction) gives P, and the Hodges-Lehmann interval
//   of the log-time shift gives the interval: the pairwise differences
//   log(candidate) - log(baseline), sorted, from the k-th smallest to the
//   k-th largest, k = floor(n1 n2 / 2 - z sigma) with sigma the U
//   statistic's tie-corrected standard deviation; exponentiated to a ratio.
// - Either way, fewer than MinSamples samples on either side gives
//   TooFewSamples and no interval: never a "significant" result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/analysis/MachineSpeed.h"
#include "lab/record/Comparison.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// Throws ECompareError for options out of range or a record that holds the
// same (Method, Pattern, N) twice.
TComparison CompareRuns(const TRunResult& Baseline, const TRunResult& Candidate,
                        const TCompareOptions& Options = {});

// The verdict of a ratio's interval against a margin of MarginPercent:
// slower or faster when wholly beyond it, equivalent when wholly inside.
TVerdict JudgeInterval(double Low, double High, double MarginPercent);

// The CI gate: the cells that are Slower (their interval wholly above
// 1 + margin) with the interval's lower bound above 1 + Percent / 100, so
// a regression fails the gate only when even its most favourable reading
// exceeds Percent; a verdict withheld because the machine differed never
// does. Throws ECompareError for a negative or non-finite Percent.
// With Metric instructions or the cycle estimate, the machine events judge
// instead: a cell whose figure grew by kEventChangePercent or more and by
// more than Percent (exact figures, no interval).
std::vector<const TCellComparison*> SlowerThan(const TComparison& Comparison, double Percent,
                                               TCompareMetric Metric = TCompareMetric::Time);
bool AnySlowerThan(const TComparison& Comparison, double Percent);

// The candidate's figure of Metric over the baseline's, for a cell both
// runs counted machine events of; none otherwise (and for time).
std::optional<double> EventRatio(const TCellComparison& Cell, TCompareMetric Metric);

// The two runs' machines by their speed probes (the comparison's first
// step: when they differ, no cell is called faster or slower).
TMachineComparison CompareMachines(const TRunResult& Baseline, const TRunResult& Candidate);

// The differences between the two runs' plans and seeds, worded for people.
std::vector<std::string> PlanDifferences(const TRunResult& Baseline, const TRunResult& Candidate);

// The same as data, in the same order: the fields that differ, for a front
// end that words them and their values (both runs') itself.
enum class TPlanField {
  Seed,
  Methods,
  Patterns,
  Sizes,
  DataFile,
  PrecisionPercent,
  BudgetSeconds,
  MinSamples,
  MaxSamples,
  CountOperations,
  Partial,  // one run was stopped early, the other complete
};
std::vector<TPlanField> ChangedPlanFields(const TRunResult& Baseline, const TRunResult& Candidate);

// The differences between the machines and builds the two runs came from
// (CPU, logical CPUs, kernel, governor, version, commit, compiler, build
// type, flags, sanitizers), one line each: 'kernel differs: "6.1" ->
// "6.8"'. Any of them may explain a change of times the plan does not.
std::vector<std::string> RunDifferences(const TRunResult& Baseline, const TRunResult& Candidate);

// The same as data, in the same order: which fact differs and its two
// values as the records hold them.
enum class TRunField {
  CpuModel,
  LogicalCpus,
  Kernel,
  Governor,
  Version,
  Commit,
  Compiler,
  BuildType,
  Flags,
  Sanitizers,
};
struct TRunDifference {
  TRunField Field = TRunField::CpuModel;
  std::string Before;
  std::string After;
};
std::vector<TRunDifference> RunDifferenceList(const TRunResult& Baseline,
                                              const TRunResult& Candidate);

}  // namespace sortbench::lab
