// The paired percentile bootstrap of a ratio of medians, deterministic
// from its seed and the same on every standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lab/record/Comparison.h"

namespace sortbench::lab {

// A bootstrap of this many draws at most per cell (resamples x pairs): a
// cell of 100 000 paired samples compares in about a second, not in half a
// minute.
inline constexpr int64_t kBootstrapDrawBudget = 20'000'000;
// ... but never fewer resamples than this. A cell that reaches the floor
// has thousands of samples and an interval far narrower than any margin, so
// the coarser percentiles of fewer resamples (the interval's ends move by
// about a tenth of its half-width) change no verdict.
inline constexpr int32_t kBootstrapMinimumResamples = 200;

// Resamples for Pairs pairs: Asked, lowered to keep Resamples x Pairs within
// kBootstrapDrawBudget, never below kBootstrapMinimumResamples (nor above
// Asked). Every cell of up to 2000 samples gets the 10 000 resamples asked
// by default.
int32_t BoundedResamples(int32_t Asked, std::size_t Pairs);

// The percentile bootstrap interval of median(Candidate) / median(Baseline)
// over pairs resampled by index; the spans are equally long, times positive.
TRatioInterval PairedBootstrapRatio(std::span<const double> Baseline,
                                    std::span<const double> Candidate, double Confidence,
                                    int32_t Resamples, uint64_t Seed);

// The percentile bootstrap interval of median(Values), the values grouped
// in clusters (Clusters[i] is value i's, e.g. the pass that took it):
// clusters drawn with replacement, then values within each drawn cluster,
// so the interval covers what varies between clusters as well as within.
TRatioInterval ClusteredBootstrapMedian(std::span<const double> Values,
                                        std::span<const int32_t> Clusters, double Confidence,
                                        int32_t Resamples, uint64_t Seed);

// The same with clusters nested in groups (Groups[i] is value i's, e.g. the
// process that took it, and Clusters[i] its pass): groups drawn with
// replacement, then clusters within each drawn group, then values within
// each drawn cluster, so the interval covers what varies between groups
// too. One group: ClusteredBootstrapMedian, draw for draw. Widen moves
// each end that many times as far from the median of Values, but never
// past the least or greatest median of a resample.
TRatioInterval NestedBootstrapMedian(std::span<const double> Values,
                                     std::span<const int32_t> Groups,
                                     std::span<const int32_t> Clusters, double Confidence,
                                     int32_t Resamples, uint64_t Seed, double Widen = 1);

}  // namespace sortbench::lab
