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

// How wide a terminal's table may grow. Fit keeps its lines within Columns
// where it can: the count formulas are listed once instead of on every row,
// the growth column gives the class and the time exponent only, the legend
// wraps, and a grid still too wide closes up its gaps, then goes on below
// with the rest of its columns (the first one repeated). Wide prints every
// detail, a row a line. Markdown is always whole: its reader scrolls.
inline constexpr std::size_t kFitColumns = 100;
// Narrower than this, a table's blocks would hold a column each.
inline constexpr std::size_t kFewestFitColumns = 40;
struct TTableWidth {
  std::size_t Columns = kFitColumns;  // 0: Wide
  static const TTableWidth Fit;
  static const TTableWidth Wide;
  // Fit within Columns, held within [kFewestFitColumns, kFitColumns].
  static TTableWidth FitTo(std::size_t Columns);
  bool operator==(const TTableWidth&) const = default;
};
inline constexpr TTableWidth TTableWidth::Fit{kFitColumns};
inline constexpr TTableWidth TTableWidth::Wide{0};

std::string FormatRunTable(const lab::TRunResult& Run, bool Markdown,
                           TWarnings Warnings = TWarnings::Inside,
                           TTableWidth Width = TTableWidth::Fit);

// Text from a run or a record as a terminal or Markdown gets it: control
// characters spelled out; in Markdown "|", "<", ">", "&" escaped.
std::string TextField(const std::string& Text, bool Markdown);

// Rows of cells as aligned columns or as a Markdown table; every cell
// through TextField. The first column and those LeftAligned marks true line
// up on the left, the rest (numbers) on the right. MaxColumns (0: none)
// bounds a terminal's lines as a fitting TTableWidth does, each block of a
// grid too wide opening with the first KeyColumns, which name a row.
std::string RenderTable(const std::vector<std::vector<std::string>>& Rows, bool Markdown,
                        const std::vector<bool>& LeftAligned = {}, std::size_t MaxColumns = 0,
                        std::size_t KeyColumns = 1);

// Text broken at blanks into lines of at most MaxColumns, every line after
// the first indented by Indent; a word longer than a line breaks after its
// commas and slashes (a list, a path), or else stands alone.
std::string WrapText(const std::string& Text, std::size_t MaxColumns, std::size_t Indent = 2);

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
