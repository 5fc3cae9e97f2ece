// Two runs' comparison as the command line shows it: text for a terminal,
// Markdown, and JSON. Formatting only: every verdict comes from the lab
// (lab/analysis/Compare.h); CSV is the lab's own (lab/record/Csv.h).
#pragma once

#include <string>
#include <vector>

#include "cli/Format.h"
#include "lab/record/Comparison.h"

namespace sortbench::cli {

// The machines first (they decide whether any cell may be called faster or
// slower), then Context (the runs' differences of machine and build, their
// warnings), the plan's differences, a row per cell with its verdict, the
// margin, and the machine events that changed. Markdown: the same with
// its tables as Markdown's and text escaped for it. A terminal's text fits
// Width as a run's table does. Colour: a terminal's verdicts in colour
// (SLOWER red, faster green, machine differed yellow); never in Markdown.
std::string FormatComparison(const lab::TComparison& Comparison,
                             const std::vector<std::string>& Context, bool Markdown,
                             TTableWidth Width = TTableWidth::Fit, bool Colour = false);

// The same as data: "machine", "notes" (Context), "plan_differences",
// "simulator_difference", "margin_percent", "confidence" and "cells", each
// cell with the CSV's column names and verdict and test names, plus its
// machine events' ratios when both runs counted them. Absent figures are null.
std::string ComparisonJson(const lab::TComparison& Comparison,
                           const std::vector<std::string>& Context);

}  // namespace sortbench::cli
