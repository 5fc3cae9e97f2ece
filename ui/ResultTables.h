// The analysis window's tables, filled from a run as its cells arrive: the
// times of one pattern (methods x sizes, with growth), the counts with
// their checks, the ratios of a comparison and those over the run's own
// baseline. Formatting only.
#pragma once

#include <string>
#include <vector>

#include "lab/analysis/Compare.h"
#include "lab/record/Results.h"

class QTableWidget;

namespace sortbench::ui {

// The methods of Run's cells in plan order (second entries after their first).
std::vector<std::string> RunMethods(const lab::TRunResult& Run);
// The patterns of Run's plan, then any others its cells have.
std::vector<std::string> RunPatterns(const lab::TRunResult& Run);

// Rows: methods; columns: the sizes, then the growth exponent and class.
// Each cell the median with its unit and err%, marked "*" unstable, "!" few
// samples, "~" partial; its tooltip the minimum, mean, samples and batch.
void FillTimeTable(QTableWidget& Table, const lab::TRunResult& Run, const std::string& Pattern);

// One row per cell of Pattern when the run counts (operations or machine
// events): comparisons, stores, moves and each check with its formula, ✓
// or ✗; a cell left uncounted says why.
void FillCountsTable(QTableWidget& Table, const lab::TRunResult& Run, const std::string& Pattern);

// One row per cell pair: both medians, the ratio with its interval, the
// verdict; methods named as Plan (the first run's) names them.
void FillCompareTable(QTableWidget& Table, const lab::TComparison& Comparison,
                      const lab::TPlan& Plan);

// One row per cell timed against Run's baseline in the same run: the
// verdict, the median ratio of the paired samples with its interval, the
// pairs; no rows when the run has no baseline.
void FillBaselineTable(QTableWidget& Table, const lab::TRunResult& Run);

}  // namespace sortbench::ui
