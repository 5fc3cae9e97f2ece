// Each entry of a run timed against the plan's baseline entry in the same
// run: per (pattern, N), the samples of the two paired by repetition (the
// same inputs, or for two entries of one routine inputs drawn for the same
// repetition, sorted moments apart), so what the machine does over minutes
// touches both sides of a pair alike. The ratio is the median of the
// pairs' ratios, with a bootstrap interval over pairs clustered by pass
// and a verdict by the comparison's margin (lab/analysis/Compare.h).
#pragma once

#include <string>
#include <vector>

#include "lab/record/Comparison.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// The baseline's ratio of one cell: Candidate's per-sort time over
// Baseline's, pair by pair. Fewer than Options.MinSamples pairs give the
// ratio alone and TooFewSamples (with no pairs, the ratio of the medians).
TBaselineRatio RatioToBaseline(const TCell& Baseline, const TCell& Candidate,
                               const TCompareOptions& Options);

// Sets VsBaseline of every cell with samples whose (pattern, N) has a
// baseline cell (the one named Baseline) with samples; the baseline's own
// cells get none.
// Whether more pairs could still change what Ratio says: false once its
// interval gives a verdict (wholly beyond the margin or wholly inside it)
// or is within PrecisionPercent of the ratio either way.
bool NeedsMorePairs(const TBaselineRatio& Ratio, double PrecisionPercent);

void AddBaselineRatios(std::vector<TCell>& Cells, const std::string& Baseline,
                       const TCompareOptions& Options = {});

}  // namespace sortbench::lab
