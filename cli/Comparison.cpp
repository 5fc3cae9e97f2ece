/*
 * Lays out a finished lab comparison as terminal text, Markdown or JSON; it judges nothing itself
 * and takes the verdicts as given. FormatComparison puts the machine lines first, then the notes
 * and plan differences, the table of cells, the margin's explanation and the changed machine
 * events. Tables are built as a grid of strings with a header row, handed to RenderTable, and
 * coloured only once laid out. ComparisonJson walks the same cells but writes stable keys and
 * numbers in place of wording, with null for a figure that is absent.
 */
#include "cli/Comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Format.h"
#include "lab/analysis/Compare.h"
#include "lab/plan/DisplayName.h"

namespace sortbench::cli {
namespace {

// A cell is named by its method, pattern and N: a table split into blocks
// repeats all three.
constexpr std::size_t kCellKeyColumns = 3;

// A lab figure as people write it: 95, 0.5.
std::string Figure(double Value) {
  // %g keeps six significant digits and drops trailing zeros, so a confidence of 0.95 times 100
  // reads "95" and a tiny rounding error in the product does not show.
  char Text[32];
  std::snprintf(Text, sizeof Text, "%g", Value);
  return Text;
}

// Keeps trailing zeros, unlike Figure, so ratios in a column have the same number of decimals:
// 1.0416 with 3 digits gives "1.042", and 1 gives "1.000". snprintf cuts a text longer than 31
// characters instead of running past the buffer.
std::string Fixed(double Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.*f", Digits, Value);
  return Text;
}

// What the speed probes say of the two machines, first: it decides whether
// any cell may be called faster or slower.
std::vector<std::string> MachineLines(const lab::TMachineComparison& Machine) {
  std::vector<std::string> Out;
  // One unprobed run is enough to make the speeds incomparable. SlowdownPercent is read only in
  // the other branch, where it is dereferenced unchecked: a comparison with both runs probed must
  // carry it.
  if (!Machine.BaselineProbed || !Machine.CandidateProbed) {
    Out.push_back(std::string("machine: the speed probes of ") +
                  (!Machine.BaselineProbed && !Machine.CandidateProbed ? "A and B are"
                   : !Machine.BaselineProbed                           ? "A are"
                                                                       : "B are") +
                  " unknown (a record from before they were kept): a change of the machine "
                  "cannot be told from a change of the code");
  } else {
    char Percent[32];
    // The word carries the direction, so the sign is taken off the figure: 12.4 reads "12%
    // slower", -3 reads "3% faster", and exactly 0 counts as slower.
    std::snprintf(Percent, sizeof Percent, "%.0f%% %s", std::abs(*Machine.SlowdownPercent),
                  *Machine.SlowdownPercent >= 0 ? "slower" : "faster");
    Out.push_back(Machine.Differed
                      ? std::string("machine: the machine ran ") + Percent +
                            " during B by the speed probes: no cell is called slower or faster"
                      : std::string("machine: the speed probes agree (B ") + Percent + ")");
  }
  // A negative CPU number means it is not known. The line names both CPUs, so it needs both;
  // ComparisonJson treats each alone and writes null for the unknown one.
  if (Machine.BaselineCpu >= 0 && Machine.CandidateCpu >= 0) {
    Out.push_back("machine: measured on CPU " + std::to_string(Machine.BaselineCpu) +
                  " (A) and CPU " + std::to_string(Machine.CandidateCpu) + " (B)");
  }
  // Independent of the speed probes above: this figure can be present when they are not, and it
  // has one decimal instead of none.
  if (Machine.ClockPercent) {
    char Percent[32];
    std::snprintf(Percent, sizeof Percent, "%.1f%% %s", std::abs(*Machine.ClockPercent),
                  *Machine.ClockPercent >= 0 ? "slower" : "faster");
    Out.push_back(std::string("machine: the core's clock ran ") + Percent +
                  " during B by the state probes before each sample");
  }
  return Out;
}

// The sample count decides, not the value: a cell that one run lacks shows "-" on that side
// instead of a duration nobody measured.
std::string Median(int32_t Samples, double Ns) {
  return Samples > 0 ? FormatDuration(Ns) : std::string("-");
}

// "1.042 [1.013, 1.071]", or "-" for a cell without a ratio.
std::string RatioText(const lab::TCellComparison& Cell) {
  if (!Cell.Ratio)
    return "-";
  std::string Ratio = Fixed(*Cell.Ratio, 3);
  // The interval is added only when both ends exist; a ratio with one end or none stands alone.
  if (Cell.Low && Cell.High)
    Ratio += " [" + Fixed(*Cell.Low, 3) + ", " + Fixed(*Cell.High, 3) + "]";
  return Ratio;
}

// The machine events both runs counted: exact, so only what changed is
// listed, with its ratios.
std::string FormatEventComparison(const lab::TComparison& Comparison, bool Markdown,
                                  std::size_t MaxColumns) {
  // Counts from two different simulators say nothing about the code, so this returns before any
  // cell is looked at, even if cells carry events.
  if (!Comparison.SimulatorDifference.empty()) {
    return "machine events: not compared, the simulators differ: " +
           TextField(Comparison.SimulatorDifference, Markdown) + "\n";
  }
  // Identical cells and listed cells need not add up to Counted. With 10 cells counted, 7 equal in
  // full and 2 with a non-empty Changed list, the remaining one differs but is not listed.
  int Counted = 0, Identical = 0;
  std::vector<std::vector<std::string>> Grid{
      {"method", "pattern", "N", "instr. B/A", "cycles B/A", "changed by 0.5% or more"}};
  for (const lab::TCellComparison& Cell : Comparison.Cells) {
    if (!Cell.Events)
      continue;
    ++Counted;
    if (Cell.Events->Baseline == Cell.Events->Candidate)
      ++Identical;
    if (Cell.Events->Changed.empty())
      continue;
    std::string Changed;
    for (const std::string& Name : Cell.Events->Changed)
      Changed += (Changed.empty() ? "" : ", ") + Name;
    // Four decimals here against three for times: the counts are exact, and a change of half a
    // percent, 1.0050, should be readable. A metric without a ratio gives "-".
    const auto Ratio = [&](lab::TCompareMetric Metric) {
      const std::optional<double> Value = lab::EventRatio(Cell, Metric);
      return Value ? Fixed(*Value, 4) : std::string("-");
    };
    Grid.push_back({Cell.Method, Cell.Pattern, std::to_string(Cell.N),
                    Ratio(lab::TCompareMetric::Instructions),
                    Ratio(lab::TCompareMetric::CyclesEstimate), Changed});
  }
  // No cell has events from both runs: the empty string tells FormatComparison to leave out the
  // section and, in Markdown, its heading.
  if (Counted == 0)
    return "";
  std::string Out = "machine events (valgrind's simulator, exact): " + std::to_string(Counted) +
                    " cell(s) in both, " + std::to_string(Identical) + " identical";
  // The header row is in the grid from the start, so a size of 1 means that no cell was added.
  if (Grid.size() == 1)
    return Out + ", none changed by " + Fixed(lab::kEventChangePercent, 1) + "% or more\n";
  // The extra line break in Markdown puts a blank line between the sentence and the table, which
  // many Markdown readers need to see a table at all.
  return Out + "; changed:\n" + (Markdown ? "\n" : "") +
         RenderTable(Grid, Markdown, {true, true, false, false, false, true}, MaxColumns,
                     kCellKeyColumns);
}

// A verdict withheld because the routine's two speeds explain the change.
constexpr const char* kTwoSpeedsVerdict = "two speeds";

// The verdict that ends each row of a terminal's table, in its colour.
std::string ColourVerdicts(const std::string& Table) {
  // Bold red, green and yellow. The words must be the very ones FormatComparison puts in the
  // verdict column, as they are looked for in the finished text; a verdict without an entry here
  // stays uncoloured.
  const std::pair<const char*, const char*> Colours[] = {
      {VerdictName(lab::TVerdict::Slower), "\033[1;31m"},
      {VerdictName(lab::TVerdict::Faster), "\033[32m"},
      {VerdictName(lab::TVerdict::Withheld), "\033[33m"},
      {kTwoSpeedsVerdict, "\033[33m"},
  };
  std::string Out;
  std::size_t From = 0;
  while (From < Table.size()) {
    // find gives npos for a last line without a line break; min turns that into the table's end,
    // and From then passes the size and ends the loop.
    const std::size_t End = std::min(Table.find('\n', From), Table.size());
    std::string Line = Table.substr(From, End - From);
    for (const auto& [Verdict, Colour] : Colours) {
      // The two spaces are the gap before the last column. With them the verdict must fill its
      // cell: a line ending in "not slower", with one space, does not match "  slower".
      const std::string Word = std::string("  ") + Verdict;
      if (Line.size() >= Word.size() &&
          Line.compare(Line.size() - Word.size(), Word.size(), Word) == 0) {
        // The + 2 puts the colour after the gap, so only the word is coloured. The reset goes at
        // the line's end, which is the word's end because the match was on the suffix.
        Line.insert(Line.size() - Word.size() + 2, Colour);
        Line += "\033[0m";
        break;
      }
    }
    Out += Line + (End < Table.size() ? "\n" : "");
    From = End + 1;
  }
  return Out;
}

}  // namespace

std::string FormatComparison(const lab::TComparison& Comparison,
                             const std::vector<std::string>& Context, bool Markdown,
                             TTableWidth Width, bool Colour) {
  // Zero means no limit. Markdown is never wrapped, as its reader does the layout, and Line below
  // calls WrapText only for a positive width.
  const std::size_t MaxColumns = Markdown ? 0 : Width.Columns;
  const auto Line = [&](const std::string& Text) {
    return (MaxColumns > 0 ? WrapText(Text, MaxColumns) : Text) + "\n";
  };
  std::string Out;
  for (const std::string& Each : MachineLines(Comparison.Machine))
    Out += Line(Each);
  // Names and machine facts come from the records: text, never a terminal command.
  for (const std::string& Each : Context)
    Out += Line("note: " + TextField(Each, Markdown));
  for (const std::string& Each : Comparison.PlanDifferences)
    Out += Line("plan: " + TextField(Each, Markdown));
  const std::string Interval =
      "B/A [" + Figure(Comparison.Options.Confidence * 100) + "% interval]";
  // Built here but added after the table, where it explains the column of ratios; the notes on
  // clocks and two speeds are joined to it below for the same reason.
  std::string Margin = Line("margin ±" + Fixed(Comparison.Options.MarginPercent, 1) +
                            "%: a change inside it is \"equivalent\" whatever its p-value");
  const auto OneClock =
      std::count_if(Comparison.Cells.begin(), Comparison.Cells.end(),
                    [](const lab::TCellComparison& Cell) { return Cell.AtOneClock; });
  // Said only when some cell was judged that way. The total counts cells that have a ratio, not
  // the whole table: with 12 cells, 10 of them with a ratio and 3 at one clock, it reads "3 of 10
  // cells".
  if (OneClock > 0) {
    const auto Compared =
        std::count_if(Comparison.Cells.begin(), Comparison.Cells.end(),
                      [](const lab::TCellComparison& Cell) { return Cell.Ratio.has_value(); });
    Margin += Line(
        "B/A at one clock: the clock moved, so each sample's time is taken over the state "
        "probe timed just before it (" +
        std::to_string(OneClock) + " of " + std::to_string(Compared) +
        " cells; --plain-time: the times alone)");
  }
  // Which methods ran at two speeds, as far apart as that, where a verdict
  // was withheld for it.
  std::map<std::string, double> TwoSpeeds;
  for (const lab::TCellComparison& Cell : Comparison.Cells) {
    if (lab::WithheldForTwoSpeeds(Cell))
      TwoSpeeds[Cell.Method] = Cell.TwoSpeeds.value_or(0);
  }
  if (!TwoSpeeds.empty()) {
    std::string Methods;
    for (const auto& [Method, Speeds] : TwoSpeeds)
      Methods += (Methods.empty() ? "" : ", ") + TextField(Method, Markdown) + " (up to " +
                 Fixed(Speeds, 2) + "x)";
    Margin += Line(std::string(kTwoSpeedsVerdict) + ": the processes ran " + Methods +
                   " at one of two speeds, decided as each started; a change within them is "
                   "withheld (\"machine-differed\" in CSV and JSON)");
  }
  std::vector<std::vector<std::string>> Grid{
      {"method", "pattern", "N", "A median", "B median", Interval, "verdict"}};
  for (const lab::TCellComparison& Cell : Comparison.Cells) {
    // The cells must follow the header's order. "two speeds" replaces the verdict's name in this
    // table only; the verdict in the comparison is unchanged, and JSON still gives
    // "machine-differed".
    Grid.push_back(
        {Cell.Method, Cell.Pattern, std::to_string(Cell.N),
         Median(Cell.BaselineSamples, Cell.BaselineMedian),
         Median(Cell.CandidateSamples, Cell.CandidateMedian), RatioText(Cell),
         lab::WithheldForTwoSpeeds(Cell) ? kTwoSpeedsVerdict : VerdictName(Cell.Verdict)});
  }
  // One flag a column, true for the text columns and false for the figures; a column added to the
  // grid needs its flag here too.
  const std::string Cells = RenderTable(
      Grid, Markdown, {true, true, false, false, false, false, true}, MaxColumns, kCellKeyColumns);
  const std::string Events = FormatEventComparison(Comparison, Markdown, MaxColumns);
  if (Markdown) {
    // The blank line after the cells ends the Markdown table; without it the margin's text could
    // be read as one more row.
    Out += "\n### cells\n\n" + Cells + "\n" + Margin;
    return Events.empty() ? Out : Out + "\n### machine events\n\n" + Events;
  }
  // Markdown has returned by now, so the escape codes cannot reach it even when Colour is set.
  return Out + (Colour ? ColourVerdicts(Cells) : Cells) + Margin + Events;
}

namespace {

// The names lab/record/Csv.h gives, so JSON and CSV read alike.
const char* VerdictKey(lab::TVerdict Verdict) {
  // Programs read these keys, so changing one breaks them, while the wording of VerdictName can
  // change freely. With no default case, a compiler that warns about unhandled enumerators can
  // point at a verdict added without a key.
  switch (Verdict) {
    case lab::TVerdict::Faster:
      return "faster";
    case lab::TVerdict::Slower:
      return "slower";
    case lab::TVerdict::Equivalent:
      return "equivalent";
    case lab::TVerdict::Inconclusive:
      return "inconclusive";
    case lab::TVerdict::TooFewSamples:
      return "too-few-samples";
    case lab::TVerdict::NotComparable:
      return "not-comparable";
    case lab::TVerdict::BaselineOnly:
      return "baseline-only";
    case lab::TVerdict::CandidateOnly:
      return "candidate-only";
    case lab::TVerdict::Withheld:
      return "machine-differed";
  }
  return "unknown";
}

const char* TestKey(lab::TCompareTest Test) {
  switch (Test) {
    case lab::TCompareTest::None:
      // No test gives an empty string, not null, so "test" is a string in every row.
      return "";
    case lab::TCompareTest::PairedBootstrap:
      return "paired-bootstrap";
    case lab::TCompareTest::MannWhitney:
      return "mann-whitney";
  }
  return "unknown";
}

// Both arms are wrapped so that the conditional has one type; a missing figure becomes null and
// cannot be mistaken for a measured 0.
nlohmann::ordered_json Optional(const std::optional<double>& Value) {
  return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string ComparisonJson(const lab::TComparison& Comparison,
                           const std::vector<std::string>& Context) {
  using TJson = nlohmann::ordered_json;
  const lab::TMachineComparison& Machine = Comparison.Machine;
  TJson Cells = TJson::array();
  for (const lab::TCellComparison& Cell : Comparison.Cells) {
    // ordered_json writes keys in the order given here, not alphabetically. A median is null when
    // its side has no samples, matching the "-" in the table.
    TJson Row{
        {"method", Cell.Method},
        {"pattern", Cell.Pattern},
        {"n", Cell.N},
        {"verdict", VerdictKey(Cell.Verdict)},
        {"test", TestKey(Cell.Test)},
        {"baseline_samples", Cell.BaselineSamples},
        {"candidate_samples", Cell.CandidateSamples},
        {"baseline_median_ns", Cell.BaselineSamples > 0 ? TJson(Cell.BaselineMedian) : TJson()},
        {"candidate_median_ns", Cell.CandidateSamples > 0 ? TJson(Cell.CandidateMedian) : TJson()},
        {"ratio", Optional(Cell.Ratio)},
        {"ci_low", Optional(Cell.Low)},
        {"ci_high", Optional(Cell.High)},
        {"u", Optional(Cell.U)},
        {"p_value", Optional(Cell.PValue)},
        {"significant", Cell.Significant},
        {"state_percent", Optional(Cell.StatePercent)},
        {"at_one_clock", Cell.AtOneClock},
        {"time_ratio", Optional(Cell.TimeRatio)},
        {"two_speeds", Optional(Cell.TwoSpeeds)},
        {"note", Cell.Note}};
    // Without events from both runs the key itself is missing, unlike the figures above, which are
    // present as null. Readers must test for the key first.
    if (Cell.Events) {
      Row["machine_events"] = {
          {"instructions_ratio",
           Optional(lab::EventRatio(Cell, lab::TCompareMetric::Instructions))},
          {"cycles_estimate_ratio",
           Optional(lab::EventRatio(Cell, lab::TCompareMetric::CyclesEstimate))},
          {"changed", Cell.Events->Changed}};
    }
    Cells.push_back(std::move(Row));
  }
  // Notes and differences go in as they are, without TextField: JSON does its own escaping. Cells
  // is moved in, so it must not be used after this.
  const TJson Document{
      {"machine",
       {{"baseline_probed", Machine.BaselineProbed},
        {"candidate_probed", Machine.CandidateProbed},
        {"slowdown_percent", Optional(Machine.SlowdownPercent)},
        {"differed", Machine.Differed},
        {"baseline_cpu", Machine.BaselineCpu >= 0 ? TJson(Machine.BaselineCpu) : TJson()},
        {"candidate_cpu", Machine.CandidateCpu >= 0 ? TJson(Machine.CandidateCpu) : TJson()}}},
      {"notes", Context},
      {"plan_differences", Comparison.PlanDifferences},
      {"simulator_difference", Comparison.SimulatorDifference},
      {"margin_percent", Comparison.Options.MarginPercent},
      {"confidence", Comparison.Options.Confidence},
      {"cells", std::move(Cells)}};
  // Text from records may hold any bytes: replaced, never a broken document.
  return Document.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

}  // namespace sortbench::cli
