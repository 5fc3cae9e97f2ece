/*
 * Turns a benchmark run into text: one set of tables per input pattern, then tables for the whole
 * run, a legend and, when asked for, the warnings. FormatRunTable indexes the run's cells by
 * pattern, method and size, has small helpers turn each cell into a short string, and hands the
 * strings to TGrid, which escapes, measures and lays them out. Widths are counted in terminal
 * columns, so a cell must be escaped before it is measured and measured before it is padded. A
 * column limit of 0 stands for no limit throughout. Nothing is kept between calls; the index and
 * the row helpers hold pointers into the run, which has to outlive the call.
 */
#include "cli/Format.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "cli/Columns.h"
#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Growth.h"
#include "lab/measure/Conditions.h"
#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"

namespace sortbench::cli {
namespace {

// Format must consume exactly one double; it may carry words around the figure, as TimeSpent's
// pieces do. snprintf cuts the result at 63 characters and still terminates it, so a longer format
// needs a larger buffer.
std::string Printf(const char* Format, double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

// Three significant digits, without exponent.
std::string Significant(double Value) {
  // The size of the value picks the number of decimals: 123.4 gives "123", 12.34 gives "12.3" and
  // 1.234 gives "1.23". Values below 1 also take the last form, so 0.056 becomes "0.06";
  // EventFigure handles that range itself.
  if (Value >= 100)
    return Printf("%.0f", Value);
  if (Value >= 10)
    return Printf("%.1f", Value);
  return Printf("%.2f", Value);
}

// A machine-event figure per element: rare misses keep two digits.
std::string EventFigure(double Value) {
  // An exact zero is told apart from a rare event: 0 prints "0", while 0.0123 prints "0.012".
  // Below 0.0001 the %.2g form switches to an exponent, as in "1.2e-05".
  if (Value == 0)
    return "0";
  return Value < 1 ? Printf("%.2g", Value) : Significant(Value);
}

// Width in columns of UTF-8 text (µ, ✓ and ✗ are one each).
std::size_t Width(const std::string& Text) {
  return TextColumns(Text);
}

// Text from a run as a terminal or a Markdown reader gets it: names and
// details come from records and plugins written by others, so control
// characters are spelled out, and in Markdown a "|" cannot end a cell nor
// "<" start HTML.
std::string Field(const std::string& Text, bool Markdown) {
  const std::string Plain = lab::EscapeControls(Text);
  if (!Markdown)
    return Plain;
  // Each character of the escaped text is replaced once, so the "&" of an inserted "&lt;" is not
  // escaped again, as it would be by one replacement pass after another. Going byte by byte is
  // fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
  std::string Out;
  Out.reserve(Plain.size());
  for (const char C : Plain) {
    switch (C) {
      case '|':
        Out += "\\|";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '&':
        Out += "&amp;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

std::string Pad(const std::string& Text, std::size_t To, bool Left) {
  const std::size_t Have = Width(Text);
  // The sizes are unsigned, so the test keeps a text wider than To from wrapping round to a huge
  // fill; such a text comes back whole. Left puts the text first and the blanks after it.
  const std::string Fill(To > Have ? To - Have : 0, ' ');
  return Left ? Text + Fill : Fill + Text;
}

// A table's title: a Markdown heading, or a line wrapped within MaxColumns
// (0: as long as it is). Text is the table's (Field applied).
std::string Title(const std::string& Text, bool Markdown, std::size_t MaxColumns) {
  if (Markdown)
    return "### " + Text + "\n\n";
  // WrapText must not be given the 0 that means "no limit" here: it would take it as a line with
  // no room and break after every piece.
  return (MaxColumns > 0 ? WrapText(Text, MaxColumns) : Text) + "\n";
}

// A grid of text cells printed as aligned columns or as a Markdown table.
// Every cell goes through Field, so none can break the table or the
// terminal.
class TGrid {
 public:
  // Numbers line up on the right; a grid of words can ask for the left, all
  // columns or those LeftAligned marks (the first column always).
  explicit TGrid(bool TextOnly = false) : FTextOnly(TextOnly) {}
  explicit TGrid(std::vector<bool> LeftAligned) : FLeftAligned(std::move(LeftAligned)) {}
  // Rows may differ in length; missing cells at the end are rendered as blanks. The first row
  // added is the header, which Markdown output separates with a rule.
  void Row(std::vector<std::string> Cells) { FRows.push_back(std::move(Cells)); }
  // The columns that name a row (the first Count), repeated in every block
  // of a grid too wide for its lines.
  void KeyColumns(std::size_t Count) { FKeyColumns = std::max<std::size_t>(Count, 1); }

  // MaxColumns (0: none) bounds a terminal's lines: a grid too wide closes
  // its gaps to one blank, and if that is not enough its columns go on in
  // blocks below, each opening with the key columns again.
  std::string Render(bool Markdown, std::size_t MaxColumns = 0) const {
    // Escaping comes before measuring because it changes the width: in Markdown "a|b" grows from
    // three columns to four, and a width taken from the raw text would leave the table ragged.
    std::vector<std::vector<std::string>> Rows;
    for (const auto& Row : FRows) {
      Rows.emplace_back();
      for (const std::string& Cell : Row)
        Rows.back().push_back(Field(Cell, Markdown));
    }
    std::vector<std::size_t> Widths;
    for (const auto& Row : Rows) {
      // The grid is as wide as its longest row, and every column as wide as its widest cell, the
      // header included.
      Widths.resize(std::max(Widths.size(), Row.size()), 0);
      for (std::size_t c = 0; c < Row.size(); ++c)
        Widths[c] = std::max(Widths[c], Width(Row[c]));
    }
    // Markdown output ignores MaxColumns, since a table row there cannot go on in another line.
    if (Markdown)
      return RenderMarkdown(Rows, Widths);
    std::vector<std::size_t> All(Widths.size());
    for (std::size_t c = 0; c < All.size(); ++c)
      All[c] = c;
    // The width of a line made of these columns, the gap standing before each one but the first.
    // Widths 10, 8 and 8 give 30 with a gap of 2 and 28 with a gap of 1.
    const auto LineWidth = [&](const std::vector<std::size_t>& Columns, std::size_t Gap) {
      std::size_t Sum = 0;
      for (const std::size_t c : Columns)
        Sum += Widths[c] + (c == Columns.front() ? 0 : Gap);
      return Sum;
    };
    // Keys alone have nothing to move below: they stay as wide as they are.
    const std::size_t Keys = std::min(FKeyColumns, All.size());
    // A grid of key columns only must leave here: the block loop below starts after the keys and
    // would print nothing for it.
    if (MaxColumns == 0 || All.size() <= Keys || LineWidth(All, 2) <= MaxColumns)
      return RenderText(Rows, Widths, All, 2, MaxColumns);
    if (LineWidth(All, 1) <= MaxColumns)
      return RenderText(Rows, Widths, All, 1, MaxColumns);
    std::string Out;
    // Each block takes the keys and at least one more column, even one that is too wide by itself,
    // so Next moves on and the loop ends. With a key of 10, data columns of 8 and a limit of 30,
    // two columns fit (10 + 2 + 8 + 2 + 8 = 30) and the third opens the next block.
    for (std::size_t Next = Keys; Next < Widths.size();) {
      std::vector<std::size_t> Block(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Keys));
      Block.push_back(Next++);
      while (Next < Widths.size()) {
        Block.push_back(Next);
        if (LineWidth(Block, 2) > MaxColumns) {
          // Next has not moved past the column taken back here, so that column becomes the first
          // of the next block and is not lost.
          Block.pop_back();
          break;
        }
        ++Next;
      }
      Out += (Out.empty() ? "" : "\n") + RenderText(Rows, Widths, Block, 2, MaxColumns);
    }
    return Out;
  }

 private:
  bool Left(std::size_t Column) const {
    // A column past the end of FLeftAligned counts as numbers and goes to the right, so a caller
    // may mark just the leading columns.
    return Column == 0 || FTextOnly || (Column < FLeftAligned.size() && FLeftAligned[Column]);
  }

  // A line longer than MaxColumns (0: none) whose last column is words
  // breaks that column's text at blanks, its lines under the column's start.
  std::string RenderText(const std::vector<std::vector<std::string>>& Rows,
                         const std::vector<std::size_t>& Widths,
                         const std::vector<std::size_t>& Columns, std::size_t Gap,
                         std::size_t MaxColumns) const {
    // With less room than this for the last column, its text is left on one overlong line, because
    // a very narrow strip of words would be harder to read.
    constexpr std::size_t kNarrowestText = 16;
    std::string Out;
    for (const auto& Row : Rows) {
      std::string Line;
      for (const std::size_t c : Columns) {
        const std::string Cell = c < Row.size() ? Row[c] : "";
        const std::string Padded = Pad(Cell, Widths[c], Left(c));
        const std::string Before = c == Columns.front() ? "" : std::string(Gap, ' ');
        // The columns before this one are already padded to full width, so Start is the same in
        // every row and wrapped lines can be indented to it.
        const std::size_t Start = Width(Line) + Before.size();
        // Only a last column of words may wrap, and never the first column. With Start at 30 and a
        // limit of 80, a cell of 60 columns is wrapped to 50; a cell of 50 ends exactly at the
        // limit and stays on its line.
        if (c == Columns.back() && c != Columns.front() && Left(c) && MaxColumns > 0 &&
            Start + Width(Cell) > MaxColumns && Start + kNarrowestText <= MaxColumns) {
          std::string Wrapped = WrapText(Cell, MaxColumns - Start);
          // Every line break is followed by Start blanks. The search resumes after the inserted
          // blanks, since the insertion has moved the rest of the text along by that much.
          for (std::size_t At = Wrapped.find('\n'); At != std::string::npos;
               At = Wrapped.find('\n', At + 1 + Start))
            Wrapped.insert(At + 1, Start, ' ');
          Line += Before + Wrapped;
        } else {
          Line += Before + Padded;
        }
      }
      // Removes the padding of the last column and of empty cells at the end, which would
      // otherwise leave invisible blanks in the output.
      while (!Line.empty() && Line.back() == ' ')
        Line.pop_back();
      Out += Line + "\n";
    }
    return Out;
  }

  std::string RenderMarkdown(const std::vector<std::vector<std::string>>& Rows,
                             const std::vector<std::size_t>& Widths) const {
    std::string Out;
    for (std::size_t r = 0; r < Rows.size(); ++r) {
      std::string Line = "|";
      for (std::size_t c = 0; c < Widths.size(); ++c) {
        const std::string Cell = c < Rows[r].size() ? Rows[r][c] : "";
        Line += " " + Pad(Cell, Widths[c], Left(c)) + " |";
      }
      Out += Line + "\n";
      // Markdown needs its rule directly under the header. A colon at the end of the dashes aligns
      // a column right and takes the place of one dash, so a column 6 wide gets "-----:" and still
      // lines up in the raw text.
      if (r == 0) {
        std::string Rule = "|";
        for (std::size_t c = 0; c < Widths.size(); ++c) {
          Rule += Left(c) ? " " + std::string(Widths[c], '-') + " |"
                          : " " + std::string(Widths[c] - 1, '-') + ": |";
        }
        Out += Rule + "\n";
      }
    }
    return Out;
  }

  bool FTextOnly = false;
  std::vector<bool> FLeftAligned;
  // Matters only when a grid is compared with its line limit or cut into blocks; Markdown
  // rendering does not look at it.
  std::size_t FKeyColumns = 1;
  std::vector<std::vector<std::string>> FRows;
};

const char* FaultKindText(lab::TFaultKind Kind) {
  switch (Kind) {
    case lab::TFaultKind::Crash:
      return "crash";
    case lab::TFaultKind::Hang:
      return "hang";
    case lab::TFaultKind::WrongResult:
      return "wrong result";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can point out a kind added later.
  return "fault";
}

std::string TimeCell(const lab::TCell& Cell) {
  // A fault is looked at before the status, so a faulted cell shows no time, whatever its status
  // says.
  if (Cell.Fault) {
    return std::string("fault: ") + FaultKindText(Cell.Fault->Kind);
  }
  switch (Cell.Status) {
    case lab::TCellStatus::Skipped:
      // The prediction is in seconds and FormatDuration takes nanoseconds, hence the factor: 2.5 s
      // predicted reads "skip 2.50 s".
      return "skip " + FormatDuration(Cell.PredictedSeconds * 1e9);
    case lab::TCellStatus::Partial:
      // A cell stopped before its first sample has no median to show, so the mark stands alone.
      return Cell.Samples.empty() ? "~" : FormatDuration(Cell.Stats.Median) + "~";
    case lab::TCellStatus::FewSamples:
      return FormatDuration(Cell.Stats.Median) + "!";
    case lab::TCellStatus::Measured:
      break;
  }
  // Both marks can apply to one cell, giving for example "1.23 ms*≠". The legend in FormatRunTable
  // explains these marks and has to change with them.
  return FormatDuration(Cell.Stats.Median) + (Cell.Stats.Unstable ? "*" : "") +
         (Cell.TwoLevels ? "≠" : "");
}

// The comparisons of the method's largest counted cell per unit of their
// class ("0.5 N^2", "1.32 N log2 N"), and the relation its comparisons are
// checked against. Class: the class of the method's comparisons over the
// run's sizes ("" when they were counted at one size only).
// With Formula false the relation is left out (listed once elsewhere).
std::string CountsSummary(const std::vector<const lab::TCell*>& Cells, const std::string& Class,
                          bool Formula) {
  // Cells without counts are passed over, so the summary may come from a smaller N than the
  // table's last column. When no cell was counted there is nothing to summarise and the result is
  // "-".
  const lab::TCell* Largest = nullptr;
  for (const lab::TCell* Cell : Cells) {
    if (Cell->Counts && (Largest == nullptr || Cell->N > Largest->N))
      Largest = Cell;
  }
  if (Largest == nullptr)
    return "-";
  // Counted at one size, the class is the method's own, where it has one.
  std::string Shown = Class;
  if (Shown.empty()) {
    const lab::TLabMethod* Method = lab::FindLabMethod(Largest->MethodId);
    if (Method == nullptr)
      return "-";
    Shown = Method->Growth == lab::TGrowthClass::NSquared ? "N^2" : "N log N";
  }
  // Dividing by the class's shape leaves the constant factor: if the shape of N^2 at N = 1,000 is
  // 1,000,000, then 250,000 comparisons read "0.25 N^2". Where the shape is not positive, the raw
  // count is shown, which avoids a division by zero.
  const double Shape = lab::ClassShape(Shown, Largest->N);
  const double Comparisons = static_cast<double>(Largest->Counts->Counts.Comparisons);
  std::string Text = Printf("%.3g", Shape > 0 ? Comparisons / Shape : Comparisons);
  // For the constant class "1" the figure has no unit to carry and stands alone.
  if (Shown != "1")
    Text += " " + (Shown == "N log N" ? std::string("N log2 N") : Shown);
  for (const lab::TCountCheck& Check : Largest->Counts->Checks) {
    if (Formula && Check.Quantity == "comparisons")
      Text += "; C = " + Check.Formula;
  }
  return Text;
}

// Each method's comparisons formula, once: a row per method that has one.
std::string FormulaTable(const lab::TRunResult& Run, const std::vector<std::string>& Methods,
                         bool Markdown, std::size_t MaxColumns) {
  TGrid Grid(true);
  Grid.Row({"method", "comparisons (C) checked against"});
  bool Any = false;
  for (const std::string& Method : Methods) {
    // Points into Run, so no copy is made. The first cell in run order with a comparisons check
    // supplies the method's formula, and the search stops there.
    const std::string* Formula = nullptr;
    for (const lab::TCell& Cell : Run.Cells) {
      if (Cell.Method != Method || !Cell.Counts)
        continue;
      for (const lab::TCountCheck& Check : Cell.Counts->Checks) {
        if (Check.Quantity == "comparisons")
          Formula = &Check.Formula;
      }
      if (Formula != nullptr)
        break;
    }
    if (Formula != nullptr) {
      Grid.Row({Method, "C = " + *Formula});
      Any = true;
    }
  }
  // The header row is already in the grid by now, so the flag, not the grid, tells whether there
  // is anything to print.
  if (!Any)
    return "";
  return Title("count formulas", Markdown, MaxColumns) + Grid.Render(Markdown, MaxColumns) + "\n";
}

// The class of a method's work and how its time grew: "N log N (time b=1.04
// ± 0.03)"; where its comparisons and stores grow differently, both (unless
// Brief: then "N^2 (b=1.94 ± 0.32)"); where it was not counted, the class
// its times fit best, marked so.
std::string GrowthText(const lab::TGrowthFit& Fit, bool Brief) {
  std::string Time;
  // A slope needs at least two points; with fewer, Time stays empty and the text below drops it. A
  // half-width of 0 is left out as well, so "± 0.00" is not printed for a fit without an interval.
  if (Fit.Points >= 2) {
    Time = "b=" + Printf("%.2f", Fit.Exponent);
    if (Fit.ExponentHalfWidth > 0)
      Time += " ± " + Printf("%.2f", Fit.ExponentHalfWidth);
  }
  if (Fit.CountClass.empty())
    return Time.empty() ? "-" : Fit.BestClass + " by time (" + Time + ")";
  // The long form of a method whose classes differ builds up as "C N log N, S N^2", then "; time
  // b=1.94 ± 0.32", and ends as "N^2 (C N log N, S N^2; time b=1.94 ± 0.32)". With Brief the notes
  // hold nothing but the time.
  std::string Notes;
  if (!Brief && Fit.ComparisonsClass != Fit.StoresClass)
    Notes = "C " + Fit.ComparisonsClass + ", S " + Fit.StoresClass;
  if (!Time.empty())
    Notes += (Notes.empty() ? (Brief ? "" : "time ") : "; time ") + Time;
  return Notes.empty() ? Fit.CountClass : Fit.CountClass + " (" + Notes + ")";
}

// Where the run's time went, and what was left of its budget.
std::string TimeSpent(const lab::TRunResult& Run) {
  const lab::TOverhead& Spent = Run.Overhead;
  const double Engine = Spent.PrepareSeconds + Spent.VerifySeconds;
  // Whatever the named parts do not explain. The parts are measured separately from the total and
  // may add up to slightly more, so the result is held at 0.
  const double Other = std::max(0.0, Run.ElapsedSeconds - Spent.SortSeconds - Engine -
                                         Spent.CountSeconds - Spent.ProbeSeconds);
  const std::optional<double>& Budget = Run.Plan.Policy.BudgetSeconds;
  std::string Text = Budget ? "budget " + Printf("%g", *Budget) + " s:" : "time:";
  Text += Printf(" sorting %.1f s", Spent.SortSeconds) + Printf(", engine work %.1f s", Engine) +
          Printf(", counting %.1f s", Spent.CountSeconds) +
          Printf(", probes %.1f s", Spent.ProbeSeconds);
  if (Spent.SimulatorSeconds > 0)
    Text += Printf(", simulator %.1f s", Spent.SimulatorSeconds);
  // The simulator's time is still inside Other and comes off here. With 20 s elapsed, 10 sorting,
  // 3 engine work, 2 counting, 1 probes and 1.5 simulator, Other is 4 and the line shows 2.5.
  Text += Printf(", other %.1f s", std::max(0.0, Other - Spent.SimulatorSeconds));
  // A run that overshot its budget shows 0.0 s left, not a negative figure.
  if (Budget)
    Text += Printf(", left %.1f s", std::max(0.0, *Budget - Run.ElapsedSeconds));
  return Text;
}

std::string CountCell(const lab::TCell& Cell) {
  if (!Cell.Counts)
    return "-";
  // A count with no checks gets no mark at all, so a missing tick does not mean a failure. One
  // failed check is enough for the cross.
  std::string Mark;
  if (!Cell.Counts->Checks.empty())
    Mark = Cell.Counts->AllPassed() ? " ✓" : " ✗";
  return std::to_string(Cell.Counts->Counts.Comparisons) + Mark;
}

}  // namespace

// Names for readers, used in table cells. SpreadAndBaselineTables pads them by their length in
// bytes, so they need to stay plain ASCII for its columns to line up.
const char* VerdictName(lab::TVerdict Verdict) {
  switch (Verdict) {
    case lab::TVerdict::Faster:
      return "faster";
    case lab::TVerdict::Slower:
      return "SLOWER";
    case lab::TVerdict::Equivalent:
      return "equivalent";
    case lab::TVerdict::Inconclusive:
      return "inconclusive";
    case lab::TVerdict::TooFewSamples:
      return "too few samples to judge";
    case lab::TVerdict::NotComparable:
      return "not comparable";
    case lab::TVerdict::BaselineOnly:
      return "only in A";
    case lab::TVerdict::CandidateOnly:
      return "only in B";
    case lab::TVerdict::Withheld:
      return "machine differed";
  }
  return "?";
}

// One line for plain text: the run's own strings have their control characters spelled out, but
// Markdown characters are left as they are, unlike in the faults table.
std::string DescribeFault(const lab::TFault& Fault) {
  return lab::EscapeControls(Fault.Method) + " on " + lab::EscapeControls(Fault.Where) + ": " +
         FaultKindText(Fault.Kind) + ", " + lab::EscapeControls(Fault.Detail) +
         (Fault.InputFile.empty() ? std::string()
                                  : "; its input: " + lab::EscapeControls(Fault.InputFile));
}

// The unit is chosen so that the figure stays below about a thousand: 850 gives "850 ns" and
// 2,500,000 gives "2.50 ms". Seconds are the largest unit, so longer times just grow in seconds.
std::string FormatDuration(double Nanoseconds) {
  if (Nanoseconds < 1e3)
    return Significant(Nanoseconds) + " ns";
  if (Nanoseconds < 1e6)
    return Significant(Nanoseconds / 1e3) + " µs";
  if (Nanoseconds < 1e9)
    return Significant(Nanoseconds / 1e6) + " ms";
  return Significant(Nanoseconds / 1e9) + " s";
}

namespace {

using TCellIndex = std::map<std::tuple<std::string, std::string, int32_t>, const lab::TCell*>;

// Below a pattern's times: how far each median holds (Baseline false), or
// each method over the plan's baseline (true); empty when the run has none.
std::string SpreadAndBaselineTables(const lab::TRunResult& Run, const std::string& Pattern,
                                    const std::vector<std::string>& Methods,
                                    const std::vector<int32_t>& Sizes, const TCellIndex& Cells,
                                    bool Markdown, bool Baseline, std::size_t MaxColumns) {
  TGrid Grid;
  // The title names the baseline; the key column's head does too, unless
  // that alone would widen the column (a plugin's long name) past its rows.
  std::size_t KeyWidth = 0;
  // The baseline has no row in its own table, so it is left out of the width. With a baseline
  // called "std", "over std" takes 8 columns and is used only if some other method's name is at
  // least that long.
  for (const std::string& Method : Methods)
    if (Method != Run.Plan.Baseline)
      KeyWidth = std::max(KeyWidth, Width(Method));
  std::string Key = "95% interval";
  if (Baseline)
    Key = Width("over " + Run.Plan.Baseline) <= KeyWidth ? "over " + Run.Plan.Baseline
                                                         : "over baseline";
  std::vector<std::string> Header{Key};
  for (const int32_t N : Sizes)
    Header.push_back("N=" + std::to_string(N));
  Grid.Row(Header);
  bool Any = false;
  // The ratios' verdicts, padded on a terminal to the longest one, so that
  // in columns aligned on the right the figures line up.
  std::vector<std::vector<std::pair<std::string, std::string>>> Texts;
  // The table takes two passes: this one builds every text and finds the longest verdict, and the
  // next one pads to it. Padding while building would use a width that is not yet known.
  std::size_t VerdictWidth = 0;
  for (const std::string& Method : Methods) {
    if (Baseline && Method == Run.Plan.Baseline)
      continue;
    Texts.emplace_back();
    for (const int32_t N : Sizes) {
      const auto Found = Cells.find({Pattern, Method, N});
      const lab::TCell* Cell = Found == Cells.end() ? nullptr : Found->second;
      std::string Text, Verdict;
      // A median of 0 is refused because the half-width is divided by it. An interval of 95 to 105
      // around a median of 100 has a half-width of 5 and reads "±5.0%", followed by the smallest
      // detectable change in brackets.
      if (Cell != nullptr && !Baseline && Cell->Interval && Cell->Stats.Median > 0) {
        const double Half = (Cell->Interval->High - Cell->Interval->Low) / 2;
        Text = "±" + Printf("%.1f", Half / Cell->Stats.Median * 100) + "% (" +
               Printf("%.1f", Cell->Interval->DetectablePercent) + "%)";
      } else if (Cell != nullptr && Baseline && Cell->VsBaseline) {
        const lab::TBaselineRatio& Ratio = *Cell->VsBaseline;
        Text = Printf("%.3f", Ratio.Ratio);
        if (Ratio.Low && Ratio.High)
          Text += " [" + Printf("%.3f", *Ratio.Low) + ", " + Printf("%.3f", *Ratio.High) + "]";
        Verdict = VerdictName(Ratio.Verdict);
        VerdictWidth = std::max(VerdictWidth, Verdict.size());
      }
      Any = Any || !Text.empty();
      Texts.back().emplace_back(std::move(Text), std::move(Verdict));
    }
  }
  if (!Any)
    return "";
  // Texts has no entry for the skipped baseline, so Next advances only for methods that have a
  // row. Both loops must skip the same methods in the same order, or figures would land beside the
  // wrong name.
  std::size_t Next = 0;
  for (const std::string& Method : Methods) {
    if (Baseline && Method == Run.Plan.Baseline)
      continue;
    std::vector<std::string> Row{Method};
    for (auto& [Text, Verdict] : Texts[Next++]) {
      // The blanks become part of the cell, so right alignment puts the end of the padded verdict
      // at the column's edge and the ratios before it line up. Markdown needs no such padding
      // inside a cell.
      if (!Verdict.empty() && !Markdown)
        Verdict.resize(VerdictWidth, ' ');
      Row.push_back(Verdict.empty() ? Text : Text + " " + Verdict);
    }
    Grid.Row(Row);
  }
  // Title does not escape what it is given, so the pattern and baseline names go through Field
  // here; the grid does that for its own cells.
  return Title(Field(Pattern, Markdown) +
                   (Baseline ? ": time over " + Field(Run.Plan.Baseline, Markdown) +
                                   "'s, samples paired [95% interval]"
                             : ": the median's 95% interval ± (smallest change a second run "
                               "could detect)"),
               Markdown, MaxColumns) +
         Grid.Render(Markdown, MaxColumns) + "\n";
}

// The machine events of a pattern's cells, per element so that sizes
// compare: a row a counted cell, its note where it was not counted.
std::string EventsTable(const std::string& Pattern, const std::vector<std::string>& Methods,
                        const std::vector<int32_t>& Sizes, const TCellIndex& Cells, bool Markdown,
                        std::size_t MaxColumns) {
  TGrid Grid;
  Grid.Row({"machine events", "N", "instructions", "branches", "mispredicted", "L1 misses",
            "LL misses", "cycles est."});
  bool Any = false;
  for (const std::string& Method : Methods) {
    for (const int32_t N : Sizes) {
      const auto Found = Cells.find({Pattern, Method, N});
      if (Found == Cells.end())
        continue;
      const lab::TCell& Cell = *Found->second;
      if (!Cell.Events) {
        if (!Cell.EventsNote.empty()) {
          // This row has only three cells: the note stands under "instructions" and the remaining
          // columns stay blank.
          Grid.Row({Method, std::to_string(N), Cell.EventsNote});
          Any = true;  // a run that asked for events says why each has none
        }
        continue;
      }
      Any = true;
      const lab::TMachineEvents& Events = *Cell.Events;
      // The divisor is held at 1 or more, so a cell with N = 0 shows its events per sort and does
      // not divide by zero.
      const double Per = 1.0 / std::max(1, N);
      // Adds up several kinds of event and scales the sum to one element: 5,000 conditional and
      // 1,000 indirect misses per sort at N = 1,000 give "6.00".
      const auto Of = [&](std::initializer_list<lab::TEvent> Kinds) {
        double Sum = 0;
        for (const lab::TEvent Kind : Kinds)
          Sum += Events.PerSort(Kind);
        return EventFigure(Sum * Per);
      };
      using lab::TEvent;
      Grid.Row({Method, std::to_string(N), Of({TEvent::Instructions}), Of({TEvent::Branches}),
                Of({TEvent::BranchMisses, TEvent::IndirectMisses}),
                Of({TEvent::L1InstructionMisses, TEvent::L1ReadMisses, TEvent::L1WriteMisses}),
                Of({TEvent::LLInstructionMisses, TEvent::LLReadMisses, TEvent::LLWriteMisses}),
                EventFigure(lab::EstimatedCycles(Events) * Per)});
    }
  }
  if (!Any)
    return "";
  return Title(Field(Pattern, Markdown) +
                   ": machine events per element (per sort / N, valgrind's simulator)",
               Markdown, MaxColumns) +
         Grid.Render(Markdown, MaxColumns) + "\n";
}

}  // namespace

std::string FormatRunTable(const lab::TRunResult& Run, bool Markdown, TWarnings Warnings,
                           TTableWidth TableWidth) {
  // Markdown is never fitted, whatever width is asked for. Fit also selects the shorter cell
  // texts, whose left-out parts go to the formula table and the legend.
  const bool Fit = !Markdown && TableWidth != TTableWidth::Wide;
  const std::size_t MaxColumns = Fit ? TableWidth.Columns : 0;
  std::vector<std::string> Patterns, Methods;
  std::set<int32_t> SizeSet;
  TCellIndex Cells;
  for (const lab::TCell& Cell : Run.Cells) {
    // Patterns and methods keep the order in which the run first names them, while sizes come out
    // ascending from the set. Should two cells share pattern, method and size, the later one is
    // shown.
    if (std::find(Patterns.begin(), Patterns.end(), Cell.Pattern) == Patterns.end())
      Patterns.push_back(Cell.Pattern);
    if (std::find(Methods.begin(), Methods.end(), Cell.Method) == Methods.end())
      Methods.push_back(Cell.Method);
    SizeSet.insert(Cell.N);
    Cells[{Cell.Pattern, Cell.Method, Cell.N}] = &Cell;
  }
  std::string Out;
  for (const std::string& Pattern : Patterns) {
    // Only sizes this pattern was run at get a column; a size used solely by another pattern would
    // be an empty one.
    std::vector<int32_t> Sizes;
    for (const int32_t N : SizeSet) {
      for (const std::string& Method : Methods) {
        if (Cells.contains({Pattern, Method, N})) {
          Sizes.push_back(N);
          break;
        }
      }
    }
    // The first turn prints the times, the second the comparisons. The interval and baseline
    // tables are added at the start of the second turn, which places them between the two.
    for (const bool Counts : {false, true}) {
      if (Counts) {
        for (const bool Baseline : {false, true})
          Out += SpreadAndBaselineTables(Run, Pattern, Methods, Sizes, Cells, Markdown, Baseline,
                                         MaxColumns);
      }
      TGrid Grid;
      std::vector<std::string> Header{Counts ? "comparisons" : "median per sort"};
      for (const int32_t N : Sizes)
        Header.push_back("N=" + std::to_string(N));
      Header.push_back(Counts ? "C at the largest N" : "growth");
      Grid.Row(Header);
      bool Any = false;
      for (const std::string& Method : Methods) {
        std::vector<std::string> Row{Method};
        std::vector<const lab::TCell*> Own;
        for (const int32_t N : Sizes) {
          const auto Found = Cells.find({Pattern, Method, N});
          if (Found == Cells.end()) {
            // The blank cell keeps later sizes under their own headers when a method was not run
            // at this one.
            Row.push_back("");
            continue;
          }
          Own.push_back(Found->second);
          Row.push_back(Counts ? CountCell(*Found->second) : TimeCell(*Found->second));
          // One cell is enough to print the table of times, but the table of comparisons needs a
          // cell that was counted; otherwise the finished grid is dropped below.
          Any = Any || !Counts || Found->second->Counts.has_value();
        }
        const lab::TGrowthFit* Growth = nullptr;
        for (const lab::TGrowthFit& Each : Run.Growth) {
          if (Each.Method == Method && Each.Pattern == Pattern)
            Growth = &Each;
        }
        // A fitted table leaves the formula out of this column, because it would make every row
        // long; FormulaTable lists it once per method further down.
        if (Counts)
          Row.push_back(Growth != nullptr ? CountsSummary(Own, Growth->ComparisonsClass, !Fit)
                                          : "-");
        else
          Row.push_back(Growth != nullptr ? GrowthText(*Growth, Fit) : "-");
        Grid.Row(Row);
      }
      if (!Any)
        continue;
      Out += Title(
          Field(Pattern, Markdown) + (Counts ? ": comparisons (✓ exact or within bounds)" : ""),
          Markdown, MaxColumns);
      Out += Grid.Render(Markdown, MaxColumns) + "\n";
    }
    Out += EventsTable(Pattern, Methods, Sizes, Cells, Markdown, MaxColumns);
  }
  if (Fit)
    Out += FormulaTable(Run, Methods, Markdown, MaxColumns);
  if (!Run.Stability.empty()) {
    Out += Title("stability", Markdown, MaxColumns);
    TGrid Grid(true);
    Grid.Row({"method", "equal keys", "expected"});
    for (const lab::TStabilityRow& Row : Run.Stability) {
      // A plugin promises nothing.
      const bool Plugin = Row.Method.rfind(lab::kPluginIdPrefix, 0) == 0;
      // For a plugin the last column is "-" whatever Expected holds. An unstable result carries
      // its counterexample in the middle column.
      Grid.Row({Row.Method,
                Row.Result.Stable ? "stable" : "not stable: " + Row.Result.CounterExample,
                Plugin         ? "-"
                : Row.Expected ? "stable"
                               : "not stable"});
    }
    Out += Grid.Render(Markdown, MaxColumns) + "\n";
  }
  if (!Run.Plan.Plugins.empty()) {
    Out += Title("plugins", Markdown, MaxColumns);
    TGrid Grid(true);
    Grid.Row({"method", "name", "file", "sha-256"});
    for (const lab::TPlanPlugin& Plugin : Run.Plan.Plugins) {
      // The id is derived from the file name so that this row can be matched with the method
      // column of the tables above. Sixteen characters of the checksum are shown, with "…" only
      // when something was cut.
      Grid.Row({lab::PluginMethodId(Plugin.File), Plugin.Name, Plugin.File,
                Plugin.Checksum.substr(0, 16) + (Plugin.Checksum.size() > 16 ? "…" : "")});
    }
    Out += Grid.Render(Markdown, MaxColumns) + "\n";
  }
  if (!Run.Faults.empty()) {
    Out += Title("faults", Markdown, MaxColumns);
    TGrid Grid(true);
    Grid.Row({"method", "where", "fault", "what happened", "its input"});
    for (const lab::TFault& Fault : Run.Faults) {
      Grid.Row({Fault.Method, Fault.Where, FaultKindText(Fault.Kind), Fault.Detail,
                Fault.InputFile.empty() ? "-" : Fault.InputFile});
    }
    Out += Grid.Render(Markdown, MaxColumns) + "\n";
  }
  // The legend: one line a subject, wrapped when the table must fit.
  std::vector<std::string> Legend;
  // The threshold is printed from the lab's constant, so the legend follows a change to it. The
  // marks themselves are typed out here and in TimeCell and must be kept the same.
  Legend.push_back("marks: * unstable (err% > " + Printf("%g", lab::kUnstablePercent) +
                   "%), ! fewer samples than asked, ~ partial, ≠ its passes gave two levels, "
                   "skip: predicted beyond its share of the budget");
  Legend.push_back(
      std::string(Fit ? "growth: the class of the exact counts over the sizes (the larger of "
                        "comparisons C and stores S; --wide shows both)"
                      : "growth: the class of the exact counts over the sizes, the larger of "
                        "comparisons (C) and stores (S)") +
      "; \"by time\" where not counted; b: time = a N^b fitted over the sizes whose sort takes "
      "10 us or more, with its 95% interval; -: fewer than two such sizes");
  if (Run.Drift) {
    // A signed level is put into words: -1.5 reads "this run read 1.5% faster than their median",
    // and 0 counts as slower. Without a level the sentence ends after the number of runs.
    const std::optional<double> Level = Run.Drift->LevelPercent;
    Legend.push_back("95% interval: with the machine's drift between runs, " +
                     Printf("%.1f", Run.Drift->Percent) + "% by the state probes of its " +
                     std::to_string(Run.Drift->Runs) + " latest runs" +
                     (Level ? Printf("; this run read %.1f%% ", std::abs(*Level)) +
                                  (*Level >= 0 ? "slower" : "faster") + " than their median"
                            : ""));
  }
  if (!Run.Plan.Baseline.empty()) {
    // The margin comes from a default-built TCompareOptions, so this line quotes the default
    // value.
    Legend.push_back("over " + Field(Run.Plan.Baseline, Markdown) +
                     ": faster or slower only when the whole interval clears ±" +
                     Printf("%g", lab::TCompareOptions{}.MarginPercent) +
                     "%, equivalent inside it");
  }
  if (Run.Simulator) {
    Legend.push_back(
        "machine events: " + Field(Run.Simulator->Version, Markdown) + ", caches I1 " +
        Field(Run.Simulator->I1, Markdown) + ", D1 " + Field(Run.Simulator->D1, Markdown) +
        ", LL " + Field(Run.Simulator->LL, Markdown) +
        " (size, ways, line); mispredicted: conditional and indirect branches; cycles est. = "
        "instructions + 10 x mispredicted + 10 x L1 misses + 100 x LL misses, which ranks work "
        "and is no time (no prefetching, L2 or TLB in the simulator)");
  }
  if (!Run.Faults.empty()) {
    Legend.push_back(
        "fault: a plugin crashed, hung or sorted wrongly there or before (see faults); its cells "
        "from then on are not measured");
  }
  Legend.push_back("seed " + std::to_string(Run.Seed) + ", " + Printf("%.1f", Run.ElapsedSeconds) +
                   " s" + (Run.Partial ? ", PARTIAL: the run was stopped" : ""));
  Legend.push_back(TimeSpent(Run));
  for (const std::string& Line : Legend)
    Out += (Fit ? WrapText(Line, MaxColumns) : Line) + "\n";
  if (Warnings == TWarnings::Inside) {
    for (const lab::TWarning& Warning : Run.Warnings)
      Out += "warning: " + Field(lab::DescribeWarning(Warning), Markdown) + "\n";
  }
  return Out;
}

// The width is held between the two limits, so a very wide terminal does not stretch the tables
// and a very narrow one does not squeeze them below the smallest layout.
TTableWidth TTableWidth::FitTo(std::size_t Columns) {
  return {std::clamp(Columns, kFewestFitColumns, kFitColumns)};
}

// Gives code outside this one the same escaping as the tables' cells, for text it prints around
// them. A string that will go into a grid must not pass through here first, or it would be escaped
// twice.
std::string TextField(const std::string& Text, bool Markdown) {
  return Field(Text, Markdown);
}

std::string RenderTable(const std::vector<std::vector<std::string>>& Rows, bool Markdown,
                        const std::vector<bool>& LeftAligned, std::size_t MaxColumns,
                        std::size_t KeyColumns) {
  // LeftAligned may be shorter than the rows; columns beyond it align right. KeyColumns has to be
  // set before rendering, and a count of 0 is raised to 1.
  TGrid Grid(LeftAligned);
  Grid.KeyColumns(KeyColumns);
  for (const std::vector<std::string>& Row : Rows)
    Grid.Row(Row);
  return Grid.Render(Markdown, MaxColumns);
}

std::string WrapText(const std::string& Text, std::size_t MaxColumns, std::size_t Indent) {
  // Pieces end at a blank after "," or ";", so a figure keeps its unit and a
  // clause stays whole; a clause longer than a line breaks at any blank.
  std::vector<std::string> Pieces{""};
  // "a, b; c" is cut into "a, ", "b; " and "c". Text ending in ", " leaves an empty last piece,
  // which the main loop skips because Add reads a piece's last character.
  for (std::size_t At = 0; At < Text.size(); ++At) {
    Pieces.back() += Text[At];
    if (Text[At] == ' ' && At > 0 && (Text[At - 1] == ',' || Text[At - 1] == ';'))
      Pieces.emplace_back();
  }
  const std::string Lead(Indent, ' ');
  // The columns left after the indent, and at least 1 when the indent uses up the whole line. The
  // first line is not indented, but pieces are still measured against this smaller room.
  const std::size_t Room = MaxColumns > Indent ? MaxColumns - Indent : 1;
  std::string Out, Line;
  const auto Add = [&](const std::string& Piece) {
    // A piece's closing blank is not counted, as it is dropped if the line ends there: with a
    // limit of 20, a line of 15 still takes "abcde ". A line that is empty or only indented is
    // never closed, so an overlong piece goes out as it is and makes no blank line.
    if (!Line.empty() && Line != Lead &&
        Width(Line) + Width(Piece) - (Piece.back() == ' ' ? 1 : 0) > MaxColumns) {
      while (Line.back() == ' ')
        Line.pop_back();
      Out += Line + "\n";
      Line = Lead;
    }
    Line += Piece;
  };
  // A word too long for a line goes in parts ending at its commas and slashes.
  const auto AddWord = [&](const std::string& Word) {
    if (Width(Word) <= Room) {
      Add(Word);
      return;
    }
    std::string Part;
    // The parts end right after an ASCII comma or slash, so no UTF-8 character is split. A long
    // word with neither is added whole and sticks out past the limit.
    for (const char Character : Word) {
      Part += Character;
      if (Character == ',' || Character == '/') {
        Add(Part);
        Part.clear();
      }
    }
    if (!Part.empty())
      Add(Part);
  };
  for (const std::string& Piece : Pieces) {
    if (Piece.empty())
      continue;
    if (Width(Piece) <= Room) {
      Add(Piece);
      continue;
    }
    for (std::size_t From = 0; From < Piece.size();) {
      // Without another blank, find returns npos and the minimum picks the last character. "ab cd"
      // yields "ab " and then "cd"; each word keeps its blank, so joining them restores the text.
      const std::size_t To = std::min(Piece.find(' ', From), Piece.size() - 1);
      AddWord(Piece.substr(From, To + 1 - From));
      From = To + 1;
    }
  }
  // Removes the blank left by the last piece. The result has no line break at its end, so callers
  // add their own.
  while (!Line.empty() && Line.back() == ' ')
    Line.pop_back();
  return Out + Line;
}

std::string FormatSeconds(double Seconds) {
  constexpr double kHour = 3600, kDay = 24 * kHour;
  char Text[48];
  if (Seconds < 60) {
    std::snprintf(Text, sizeof Text, "%.1f s", Seconds);
  } else if (Seconds < kHour) {
    // Rounding to whole seconds before splitting them keeps the seconds below 60: 119.7 becomes
    // 120 and prints "2m 00s", where rounding the remainder alone would give "1m 60s".
    const long Whole = static_cast<long>(Seconds + 0.5);
    std::snprintf(Text, sizeof Text, "%ldm %02lds", Whole / 60, Whole % 60);
  } else if (Seconds < kDay) {
    // The same rounding with minutes: 7,199 s is 119.98 minutes, becomes 120 and prints "2h 00m".
    const long Minutes = static_cast<long>(Seconds / 60 + 0.5);
    std::snprintf(Text, sizeof Text, "%ldh %02ldm", Minutes / 60, Minutes % 60);
  } else if (Seconds < 100 * kDay) {
    // The decimal is kept up to 100 days, so 129,600 s reads "1.5 days"; from there on whole days
    // are precise enough.
    std::snprintf(Text, sizeof Text, "%.1f days", Seconds / kDay);
  } else {
    std::snprintf(Text, sizeof Text, "%.0f days", Seconds / kDay);
  }
  return Text;
}

}  // namespace sortbench::cli
