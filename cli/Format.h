// The command line's text views of lab results: a run as a table (or the
// same as Markdown), durations with their unit, warnings. Formatting only:
// every figure comes from the lab.
#pragma once

#include <string>
#include <vector>

#include "lab/record/Results.h"

namespace sortbench::cli {

// 850 ns, 12.3 µs, 4.56 ms, 7.89 s: three significant digits.
std::string FormatDuration(double Nanoseconds);

// One block per pattern: methods as rows, sizes as columns, each cell the
// median with marks (* unstable, ! few samples, ~ partial, ≠ two levels;
// "skip 12 s" for a skipped cell, "fault: crash" for a plugin's), then each
// method's growth; the medians' 95% intervals, each method over the plan's
// baseline when it has one;
// then the comparisons with their check (✓/✗), the stability verdicts, the
// plugins and their faults, and the warnings. Text from the run (names,
// details, file names) may come from others: its control characters are
// spelled out (lab::EscapeControls), and in Markdown "|" is "\|" and "<",
// ">", "&" are HTML entities.
//
// Warnings: the table's last lines (Inside), or left to the caller (Apart:
// the command line says them on standard error, whatever the format).
enum class TWarnings { Inside, Apart };
std::string FormatRunTable(const lab::TRunResult& Run, bool Markdown,
                           TWarnings Warnings = TWarnings::Inside);

// Text from a run or a record as a terminal or Markdown gets it: control
// characters spelled out; in Markdown "|", "<", ">", "&" escaped.
std::string TextField(const std::string& Text, bool Markdown);

// Rows of cells as aligned columns (the first on the left, the rest on the
// right) or as a Markdown table; every cell through TextField.
std::string RenderTable(const std::vector<std::vector<std::string>>& Rows, bool Markdown);

// "plugin:x on random/100: crash, (repetition 0, input 2): crashed: signal 11
// (Segmentation fault); its input: ./x-random-100-fault.dat". Control
// characters in its fields are spelled out.
std::string DescribeFault(const lab::TFault& Fault);

// A verdict as the command line words it ("SLOWER", "machine differed").
const char* VerdictName(lab::TVerdict Verdict);

// A duration as progress and predictions give it: "4.2 s", "3m 07s",
// "2h 05m", "3.5 days", "1389 days".
std::string FormatSeconds(double Seconds);

}  // namespace sortbench::cli
