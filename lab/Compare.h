// Two lab runs side by side, cell by cell: the ratio of the candidate's
// median time to the baseline's, a confidence interval for it, and a verdict
// that says "faster" or "slower" only when the whole interval clears the
// equivalence margin. Deterministic: the bootstrap draws from a fixed seed.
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

#include "lab/Results.h"

namespace sortbench::lab {

// Options out of range, or a record holding the same cell twice.
class ECompareError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct TCompareOptions {
  // A cell is Equivalent when its interval lies inside [1 - m, 1 + m], with
  // m = MarginPercent / 100; Faster or Slower when wholly outside it.
  double MarginPercent = 5.0;
  double Confidence = 0.95;  // of the interval; 1 - Confidence is the test's level
  int32_t BootstrapResamples = 10'000;
  uint64_t BootstrapSeed = 0x5eed'c0de'2024'0001;  // every cell draws from this seed
  // Below this many samples on either side a median's interval means
  // little: the bootstrap has too few distinct resamples, and U too few ranks.
  int32_t MinSamples = 9;
};

enum class TVerdict {
  Faster,         // interval wholly below 1 - margin
  Slower,         // interval wholly above 1 + margin
  Equivalent,     // interval wholly inside the margin
  Inconclusive,   // interval crosses a bound of the margin
  TooFewSamples,  // too few samples to judge
  NotComparable,  // skipped, partial, or a sample of zero time: see Note
  BaselineOnly,   // the cell is in the baseline record only
  CandidateOnly,  // the cell is in the candidate record only
};

enum class TCompareTest {
  None,             // no interval was computed
  PairedBootstrap,  // same inputs: paired resampling
  MannWhitney,      // different inputs: U test and Hodges-Lehmann interval
};

struct TCellComparison {
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
  TVerdict Verdict = TVerdict::NotComparable;
  TCompareTest Test = TCompareTest::None;
  int32_t BaselineSamples = 0;
  int32_t CandidateSamples = 0;
  double BaselineMedian = 0;  // ns per sort, over every sample
  double CandidateMedian = 0;
  std::optional<double> Ratio;  // CandidateMedian / BaselineMedian
  std::optional<double> Low;    // the interval of the ratio
  std::optional<double> High;
  std::optional<double> U;       // Mann-Whitney only: of the candidate
  std::optional<double> PValue;  // Mann-Whitney only
  // The interval excludes 1 (paired), or P < 1 - Confidence (Mann-Whitney).
  // Not a verdict: a 1% change can be significant and still Equivalent.
  bool Significant = false;
  std::string Note;  // why a cell was not compared
};

struct TComparison {
  TCompareOptions Options;
  // Baseline order, then the candidate's cells that the baseline lacks.
  std::vector<TCellComparison> Cells;
  // "seed: 1 -> 2", "sizes: 10, 100 -> 10, 1000", ...: empty when the two
  // runs followed the same plan.
  std::vector<std::string> PlanDifferences;
};

// Throws ECompareError for options out of range or a record that holds the
// same (Method, Pattern, N) twice.
TComparison CompareRuns(const TRunResult& Baseline, const TRunResult& Candidate,
                        const TCompareOptions& Options = {});

// The CI gate: true when some cell is Slower (its interval wholly above
// 1 + margin) and its interval's lower bound is above 1 + Percent / 100, so
// a regression fails the gate only when even its most favourable reading
// exceeds Percent. Throws ECompareError for a negative or non-finite Percent.
bool AnySlowerThan(const TComparison& Comparison, double Percent);

// The differences between the two runs' plans and seeds, worded for people.
std::vector<std::string> PlanDifferences(const TRunResult& Baseline, const TRunResult& Candidate);

struct TMannWhitney {
  double U = 0;       // pairs with candidate > baseline, ties counting one half
  double Z = 0;       // continuity-corrected, signed: positive when candidate is larger
  double PValue = 1;  // two-sided
};

// The U test of Candidate against Baseline; P is 1 when every value is equal.
// Both spans must be non-empty.
TMannWhitney MannWhitneyU(std::span<const double> Baseline, std::span<const double> Candidate);

struct TRatioInterval {
  double Low = 0;
  double High = 0;
};

// The Hodges-Lehmann interval of Candidate / Baseline (positive times) at
// Confidence, as described at the top of this file.
TRatioInterval HodgesLehmannRatio(std::span<const double> Baseline,
                                  std::span<const double> Candidate, double Confidence);

// The percentile bootstrap interval of median(Candidate) / median(Baseline)
// over pairs resampled by index; the spans are equally long, times positive.
TRatioInterval PairedBootstrapRatio(std::span<const double> Baseline,
                                    std::span<const double> Candidate, double Confidence,
                                    int32_t Resamples, uint64_t Seed);

}  // namespace sortbench::lab
