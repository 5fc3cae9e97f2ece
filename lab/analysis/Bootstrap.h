// The paired percentile bootstrap of a ratio of medians, deterministic
// from its seed and the same on every standard library.
#pragma once

#include <cstdint>
#include <span>

#include "lab/analysis/Statistics.h"
#include "lab/record/Comparison.h"

namespace sortbench::lab {

// The percentile bootstrap interval of median(Candidate) / median(Baseline)
// over pairs resampled by index; the spans are equally long, times positive.
TRatioInterval PairedBootstrapRatio(std::span<const double> Baseline,
                                    std::span<const double> Candidate, double Confidence,
                                    int32_t Resamples, uint64_t Seed);

}  // namespace sortbench::lab
