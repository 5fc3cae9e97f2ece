// The command line's table of a run, checked line by line for a fixed,
// hand-made result.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Comparison.h"
#include "cli/Format.h"

namespace sortbench::cli {
namespace {

lab::TCell Cell(const char* Method, int32_t N, double Median, lab::TCellStatus Status) {
  lab::TCell Cell;
  Cell.Method = Cell.MethodId = Method;
  Cell.Pattern = "random";
  Cell.N = N;
  Cell.Status = Status;
  Cell.Stats.Count = Status == lab::TCellStatus::Skipped ? 0 : 10;
  Cell.Stats.Median = Median;
  return Cell;
}

TEST(FormatTest, DurationsTakeTheirUnitAndThreeDigits) {
  const std::pair<double, const char*> Cases[] = {
      {12.34, "12.3 ns"}, {999, "999 ns"},    {1000, "1.00 µs"},
      {45678, "45.7 µs"}, {2.5e6, "2.50 ms"}, {7.891e9, "7.89 s"},
  };
  for (const auto& [Ns, Text] : Cases)
    EXPECT_EQ(FormatDuration(Ns), Text) << Ns;
}

TEST(FormatTest, TheRunTableShowsMarksIntervalsBaselineCountsAndGrowth) {
  lab::TRunResult Run;
  Run.Seed = 7;
  Run.ElapsedSeconds = 1.25;
  lab::TCell Quick10 = Cell("quick", 10, 850, lab::TCellStatus::Measured);
  Quick10.Stats.Unstable = true;
  lab::TCellCounts Counts;
  Counts.Counts.Comparisons = 31;
  Counts.Checks.push_back({"pending ranges", lab::TCheckKind::Bounds, true, 2, 1, 4, "..."});
  Quick10.Counts = Counts;
  lab::TCell Bubble10 = Cell("bubble", 10, 120, lab::TCellStatus::Measured);
  Counts.Counts.Comparisons = 91;
  Counts.Checks = {{"comparisons", lab::TCheckKind::Exact, false, 91, 90, 90, "n(n-1)"}};
  Bubble10.Counts = Counts;
  lab::TCell Quick1000 = Cell("quick", 1000, 52000, lab::TCellStatus::FewSamples);
  lab::TCell Bubble1000 = Cell("bubble", 1000, 0, lab::TCellStatus::Skipped);
  Bubble1000.PredictedSeconds = 12;
  Quick10.Interval = lab::TMedianInterval{840, 860, 1.66};
  Bubble10.TwoLevels = lab::TTwoLevels{100, 140, 3, 3};
  Bubble10.VsBaseline =
      lab::TBaselineRatio{"quick", 12, 0.141, 0.139, 0.143, lab::TVerdict::Faster};
  lab::TCell Binary10 = Cell("binary-insertion", 10, 300, lab::TCellStatus::Measured);
  Binary10.Counts = lab::TCellCounts{};
  Binary10.Counts->Counts.Comparisons = 25;
  Binary10.VsBaseline =
      lab::TBaselineRatio{"quick", 12, 0.998, 0.970, 1.020, lab::TVerdict::Equivalent};
  Run.Plan.Baseline = "quick";
  Run.Cells = {Quick10, Bubble10, Binary10, Quick1000, Bubble1000};
  // Quick sort's class from its times alone (counted at one size), bubble
  // sort's and binary insertion's from counts: the latter's parts differ.
  lab::TGrowthFit Fit;
  Fit.Method = "quick";
  Fit.Pattern = "random";
  Fit.Points = 3;
  Fit.Exponent = 1.234;
  Fit.ExponentHalfWidth = 0.051;
  Fit.BestClass = "N log N";
  lab::TGrowthFit Bubble;
  Bubble.Method = "bubble";
  Bubble.Pattern = "random";
  Bubble.ComparisonsClass = Bubble.StoresClass = Bubble.CountClass = "N^2";
  lab::TGrowthFit Binary = Bubble;
  Binary.Method = "binary-insertion";
  Binary.ComparisonsClass = "N log N";
  Run.Growth = {Fit, Bubble, Binary};
  Run.Warnings = {{lab::TWarningKind::SkippedCells, 1, ""}};
  EXPECT_EQ(FormatRunTable(Run, false, TWarnings::Inside, TTableWidth::Wide),
            "random\n"
            "median per sort      N=10       N=1000                           growth\n"
            "quick             850 ns*     52.0 µs!  N log N by time (b=1.23 ± 0.05)\n"
            "bubble            120 ns≠  skip 12.0 s                              N^2\n"
            "binary-insertion   300 ns                        N^2 (C N log N, S N^2)\n"
            "\n"
            "random: the median's 95% interval ± (smallest change a second run could detect)\n"
            "95% interval              N=10  N=1000\n"
            "quick             ±1.2% (1.7%)\n"
            "bubble\n"
            "binary-insertion\n"
            "\n"
            "random: time over quick's, samples paired [95% interval]\n"
            "over quick                                   N=10  N=1000\n"
            "bubble            0.141 [0.139, 0.143] faster\n"
            "binary-insertion  0.998 [0.970, 1.020] equivalent\n"
            "\n"
            "random: comparisons (✓ exact or within bounds)\n"
            "comparisons       N=10  N=1000    C at the largest N\n"
            "quick             31 ✓       -        0.933 N log2 N\n"
            "bubble            91 ✗       -  0.91 N^2; C = n(n-1)\n"
            "binary-insertion    25                0.753 N log2 N\n"
            "\n"
            "marks: * unstable (err% > 5%), ! fewer samples than asked, ~ partial, ≠ its passes "
            "gave two levels, skip: predicted beyond its share of the budget\n"
            "growth: the class of the exact counts over the sizes, the larger of comparisons (C) "
            "and stores (S); \"by time\" where not counted; b: time = a N^b fitted over the sizes "
            "whose sort takes 10 us or more, with its 95% interval; -: fewer than two such sizes\n"
            "over quick: faster or slower only when the whole interval clears ±5%, equivalent "
            "inside it\n"
            "seed 7, 1.2 s\n"
            "budget 180 s: sorting 0.0 s, engine work 0.0 s, counting 0.0 s, probes 0.0 s, other "
            "1.2 s, left 178.8 s\n"
            "warning: 1 cell(s) skipped: predicted longer than their share of the budget\n");
  const std::string Markdown = FormatRunTable(Run, true);
  EXPECT_NE(Markdown.find(
                "### random\n\n"
                "| median per sort  |    N=10 |      N=1000 |                          growth |\n"
                "| ---------------- | ------: | ----------: | ------------------------------: |\n"
                "| quick            | 850 ns* |    52.0 µs! | N log N by time (b=1.23 ± 0.05) |\n"),
            std::string::npos)
      << Markdown;
}

// Width in characters of UTF-8 text.
std::size_t Width(const std::string& Text) {
  return static_cast<std::size_t>(
      std::count_if(Text.begin(), Text.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Found;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Found.push_back(Line);
  return Found;
}

// Names from a record or a plugin are someone else's text: in a terminal
// they must not move the cursor, retitle the window or read backwards, and
// in Markdown they must not end a cell or open HTML.
TEST(FormatTest, TextFromARunIsEscapedAndTheTableStaysAligned) {
  struct TCase {
    const char* Text;
    const char* Table;     // as the table shows it
    const char* Markdown;  // as Markdown shows it
  };
  const TCase Cases[] = {
      {"\x1b]0;owned\x07quick", "\\x1B]0;owned\\x07quick", "\\x1B]0;owned\\x07quick"},
      {"\x1b[2Kquick", "\\x1B[2Kquick", "\\x1B[2Kquick"},
      {"quick\rbubble", "quick\\x0Dbubble", "quick\\x0Dbubble"},
      {"\u202Eevil", "\\u{202E}evil", "\\u{202E}evil"},
      {"\u009B31mred", "\\u{009B}31mred", "\\u{009B}31mred"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"a|b", "a|b", "a\\|b"},
      {"<b>bold</b> & co", "<b>bold</b> & co", "&lt;b&gt;bold&lt;/b&gt; &amp; co"},
      {"Вставки с барьером", "Вставки с барьером", "Вставки с барьером"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    lab::TRunResult Run;
    // Wider than the header, so the name sets its column's width.
    const std::string Method = std::string("a plugin's routine: ") + Case.Text;
    lab::TCell Named = Cell(Method.c_str(), 10, 850, lab::TCellStatus::Measured);
    Named.Pattern = Case.Text;
    Run.Cells = {Named};
    Run.Plan.Plugins = {{"/opt/plugins/x.so", std::string(64, 'a'), Case.Text}};
    Run.Faults = {{"plugin:x", "random/10", lab::TFaultKind::Crash, Case.Text, Case.Text}};

    for (const bool Markdown : {false, true}) {
      SCOPED_TRACE(Markdown ? "markdown" : "table");
      const std::string Shown = Markdown ? Case.Markdown : Case.Table;
      const std::string Out = FormatRunTable(Run, Markdown);
      if (Shown != Case.Text) {
        EXPECT_EQ(Out.find(Case.Text), std::string::npos) << Out;
      }
      // The pattern's heading, the method's row, the plugin's name, the
      // fault's detail and its input file.
      std::size_t Seen = 0;
      for (std::size_t At = Out.find(Shown); At != std::string::npos; At = Out.find(Shown, At + 1))
        ++Seen;
      EXPECT_EQ(Seen, 5u) << Out;
      // The header and the method's row of the times line up: widths are
      // those of the escaped text.
      const std::vector<std::string> Printed = Lines(Out);
      const std::size_t Header = Markdown ? 2 : 1;
      const std::size_t Row = Markdown ? 4 : 2;
      ASSERT_GT(Printed.size(), Row) << Out;
      EXPECT_NE(Printed[Row].find(Shown), std::string::npos) << Out;
      EXPECT_EQ(Width(Printed[Row]), Width(Printed[Header])) << Out;
    }
    EXPECT_NE(DescribeFault(Run.Faults[0]).find(Case.Table), std::string::npos);
  }
}

// The default plan's shape at its widest: six methods (the longest name),
// five sizes, a skipped cell, intervals, counts with their formulas and
// growth whose comparisons and stores differ.
lab::TRunResult WideRun() {
  lab::TRunResult Run;
  const char* Methods[] = {
      "quick", "binary-insertion", "straight-insertion", "straight-selection", "shaker", "bubble"};
  for (const char* Method : Methods) {
    for (const int32_t N : {10, 100, 1000, 10000, 100000}) {
      lab::TCell Each = Cell(Method, N, 1.23e6, lab::TCellStatus::Measured);
      if (N == 100000) {
        Each.Status = lab::TCellStatus::Skipped;
        Each.PredictedSeconds = 15.2;
      } else {
        Each.Stats.Unstable = true;
        Each.TwoLevels = lab::TTwoLevels{1, 2, 3, 3};
        Each.Interval = lab::TMedianInterval{1.08e6, 1.38e6, 142.5};
        Each.Counts = lab::TCellCounts{};
        Each.Counts->Counts.Comparisons = 4'999'950'000;
        Each.Counts->Checks = {{"comparisons", lab::TCheckKind::Bounds, true, 1, 0, 2,
                                "max(inversions, n-1) .. n(n-1)/2; n-1 when sorted"}};
      }
      Run.Cells.push_back(Each);
    }
    lab::TGrowthFit Fit;
    Fit.Method = Method;
    Fit.Pattern = "random";
    Fit.Points = 4;
    Fit.Exponent = 1.94;
    Fit.ExponentHalfWidth = 0.32;
    Fit.CountClass = Fit.StoresClass = "N^2";
    Fit.ComparisonsClass = "N log N";
    Run.Growth.push_back(Fit);
  }
  return Run;
}

std::size_t Occurrences(const std::string& Text, const std::string& Part) {
  std::size_t Seen = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Seen;
  return Seen;
}

TEST(FormatTest, TheDefaultTableFitsAHundredColumnsAndWideKeepsEveryDetail) {
  const lab::TRunResult Run = WideRun();
  const std::string Formula = "C = max(inversions, n-1) .. n(n-1)/2; n-1 when sorted";

  const std::string Fit = FormatRunTable(Run, false);
  for (const std::string& Line : Lines(Fit))
    EXPECT_LE(Width(Line), kFitColumns) << Line;
  // The formula once, in its own block; the growth without its parts.
  EXPECT_EQ(Occurrences(Fit, Formula), 6u) << Fit;
  EXPECT_NE(Fit.find("count formulas\nmethod              comparisons (C) checked against\n"
                     "quick               " +
                     Formula + "\n"),
            std::string::npos)
      << Fit;
  EXPECT_NE(Fit.find("N^2 (b=1.94 ± 0.32)"), std::string::npos) << Fit;
  EXPECT_EQ(Fit.find("C N log N, S N^2"), std::string::npos) << Fit;
  // Every figure is still there: the times, the skipped cell, the interval.
  EXPECT_EQ(Occurrences(Fit, "1.23 ms*≠"), 24u) << Fit;
  EXPECT_EQ(Occurrences(Fit, "skip 15.2 s"), 6u) << Fit;
  EXPECT_EQ(Occurrences(Fit, "±12.2% (142.5%)"), 24u) << Fit;

  const std::string Wide = FormatRunTable(Run, false, TWarnings::Inside, TTableWidth::Wide);
  EXPECT_EQ(Occurrences(Wide, "; " + Formula), 6u) << Wide;
  EXPECT_NE(Wide.find("N^2 (C N log N, S N^2; time b=1.94 ± 0.32)"), std::string::npos) << Wide;
  EXPECT_EQ(Wide.find("count formulas"), std::string::npos) << Wide;
  const std::vector<std::string> WideLines = Lines(Wide);
  EXPECT_TRUE(std::any_of(WideLines.begin(), WideLines.end(),
                          [](const std::string& Line) { return Width(Line) > kFitColumns; }));
  // Markdown is a document: whole, whatever the width asked.
  EXPECT_EQ(FormatRunTable(Run, true, TWarnings::Inside, TTableWidth::Fit),
            FormatRunTable(Run, true, TWarnings::Inside, TTableWidth::Wide));
}

// A narrow terminal gets the same figures in more blocks; only a line one
// cell fills (the count formula beside its method) stays as wide as it is.
TEST(FormatTest, ATableFittedToANarrowTerminalKeepsEveryFigureWithinIt) {
  const lab::TRunResult Run = WideRun();
  const std::string Formula = "C = max(inversions, n-1) .. n(n-1)/2; n-1 when sorted";
  for (const std::size_t Columns : {60u, 80u}) {
    const std::string Fit =
        FormatRunTable(Run, false, TWarnings::Inside, TTableWidth::FitTo(Columns));
    for (const std::string& Line : Lines(Fit))
      EXPECT_LE(Width(Line), Columns) << Line;
    // A formula too long for the line goes on below its column's start.
    std::string Joined = Fit;
    for (std::size_t At; (At = Joined.find("\n  ")) != std::string::npos;)
      Joined.replace(At, Joined.find_first_not_of(' ', At + 1) - At, " ");
    EXPECT_NE(Joined.find(Formula), std::string::npos) << Fit;
    EXPECT_EQ(Occurrences(Fit, "1.23 ms*≠"), 24u) << Fit;
    EXPECT_EQ(Occurrences(Fit, "skip 15.2 s"), 6u) << Fit;
    EXPECT_EQ(Occurrences(Fit, "±12.2% (142.5%)"), 24u) << Fit;
  }
  // Narrower than a useful block, or wider than the tables are made for.
  EXPECT_EQ(TTableWidth::FitTo(10).Columns, kFewestFitColumns);
  EXPECT_EQ(TTableWidth::FitTo(300), TTableWidth::Fit);
}

// A run that asked for machine events and counted none (stopped first)
// still says, cell by cell, why.
TEST(FormatTest, CellsWithoutMachineEventsSayWhy) {
  lab::TRunResult Run;
  lab::TCell Stopped = Cell("quick", 1000, 5e4, lab::TCellStatus::Partial);
  Stopped.EventsNote = "not counted: the run was stopped";
  Run.Cells = {Stopped};
  const std::string Out = FormatRunTable(Run, false);
  EXPECT_NE(Out.find("random: machine events per element"), std::string::npos) << Out;
  EXPECT_NE(Out.find("quick           1000  not counted: the run was stopped\n"), std::string::npos)
      << Out;
  Run.Cells[0].EventsNote.clear();  // a run that did not ask: no table
  EXPECT_EQ(FormatRunTable(Run, false).find("machine events"), std::string::npos);
}

// A grid wider than its bound closes its gaps first, then goes on in
// blocks below, each opening with the first column; no cell is lost.
TEST(FormatTest, AGridTooWideClosesUpThenContinuesBelow) {
  struct TCase {
    const char* Name;
    std::size_t Columns;  // of ten characters each, after the first
    std::size_t Blocks;
  };
  const TCase Cases[] = {
      {"fits with its gaps", 4, 1},
      {"fits once the gaps close", 5, 1},
      {"continues below", 14, 3},
      {"one column, wider than the bound", 0, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::vector<std::string>> Rows{{"method"}, {"straight-insertion"}};
    if (Case.Columns == 0)
      Rows[1][0] = std::string(90, 'x') + " straight-insertion";
    for (std::size_t c = 0; c < Case.Columns; ++c) {
      Rows[0].push_back("N=" + std::to_string(c));
      Rows[1].push_back((c < 10 ? "123456780" : "12345678") + std::to_string(c));
    }
    const std::string Out = RenderTable(Rows, false, {}, 80);
    const std::vector<std::string> Printed = Lines(Out);
    EXPECT_EQ(Printed.size(), Case.Blocks * 3 - 1) << Out;
    for (const std::string& Line : Printed)
      EXPECT_LE(Width(Line), Case.Columns == 0 ? 109u : 80u) << Out;
    EXPECT_EQ(Occurrences(Out, "straight-insertion"), Case.Blocks) << Out;
    for (std::size_t c = 0; c < Case.Columns; ++c)
      EXPECT_EQ(Occurrences(Out, Rows[1][c + 1]), 1u) << Out;
  }
}

// A comparison's row is named by method, pattern and N together: every
// block of a narrow table says all three.
TEST(FormatTest, EveryBlockOfATooWideTableOpensWithItsKeyColumns) {
  const std::vector<std::vector<std::string>> Rows{
      {"method", "pattern", "N", "A median", "B median", "B/A [95% interval]", "verdict"},
      {"quick", "random", "1000", "56.0 µs", "54.0 µs", "0.963 [0.905, 0.974]", "inconclusive"},
      {"quick", "random", "10000", "677 µs", "685 µs", "1.011 [0.944, 1.269]", "equivalent"}};
  const std::string Out = RenderTable(Rows, false, {true, true}, 44, 3);
  const std::size_t Blocks = Occurrences(Out, "method  pattern      N");
  EXPECT_GE(Blocks, 2u) << Out;
  EXPECT_EQ(Occurrences(Out, "quick   random    1000"), Blocks) << Out;
  EXPECT_EQ(Occurrences(Out, "quick   random   10000"), Blocks) << Out;
  for (const std::string& Line : Lines(Out))
    EXPECT_LE(Width(Line), 44u) << Out;
  for (const char* Figure : {"54.0 µs", "0.963 [0.905, 0.974]", "inconclusive", "685 µs"})
    EXPECT_EQ(Occurrences(Out, Figure), 1u) << Out;
}

// The last column of words, too wide for the bound, breaks at blanks and
// goes on under its own start; a column too narrow to wrap stays whole.
TEST(FormatTest, AColumnOfWordsTooWideGoesOnUnderItsStart) {
  const std::vector<std::vector<std::string>> Rows{
      {"method", "equal keys"},
      {"quick", "not stable: key 0: positions 31 and 30 swapped order"},
      {"bubble", "stable"}};
  EXPECT_EQ(RenderTable(Rows, false, {true, true}, 40),
            "method  equal keys\n"
            "quick   not stable: key 0: positions 31\n"
            "          and 30 swapped order\n"
            "bubble  stable\n");
  const std::string Narrow = RenderTable(Rows, false, {true, true}, 20);
  EXPECT_NE(Narrow.find("quick   not stable: key 0: positions 31 and 30 swapped order\n"),
            std::string::npos)
      << Narrow;
}

TEST(FormatTest, TextWrapsAtClausesAndKeepsFiguresWithTheirUnits) {
  struct TCase {
    const char* Text;
    std::size_t Columns;
    const char* Wrapped;
  };
  const TCase Cases[] = {
      {"short enough", 20, "short enough"},
      {"sorting 25.1 s, other 1.5 s, left 0.0 s", 30, "sorting 25.1 s, other 1.5 s,\n  left 0.0 s"},
      {"one clause much longer than the line allows", 20,
       "one clause much\n  longer than the\n  line allows"},
      {"", 10, ""},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(WrapText(Case.Text, Case.Columns), Case.Wrapped) << Case.Text;
}

// On a terminal the verdicts stand out; nothing else is coloured, and a
// name that reads like a verdict stays plain.
TEST(FormatTest, ATerminalsComparisonColoursItsVerdictsOnly) {
  lab::TComparison Comparison;
  Comparison.Machine.BaselineProbed = Comparison.Machine.CandidateProbed = true;
  Comparison.Machine.SlowdownPercent = 0;
  const std::pair<const char*, lab::TVerdict> Cells[] = {
      {"quick", lab::TVerdict::Slower},
      {"bubble", lab::TVerdict::Faster},
      {"shaker", lab::TVerdict::Withheld},
      {"SLOWER", lab::TVerdict::Equivalent},
  };
  for (const auto& [Method, Verdict] : Cells) {
    lab::TCellComparison Cell;
    Cell.Method = Method;
    Cell.Pattern = "random";
    Cell.N = 1000;
    Cell.Verdict = Verdict;
    Comparison.Cells.push_back(Cell);
  }
  // Withheld because the routine's two speeds explain the change.
  lab::TCellComparison TwoSpeeds = Comparison.Cells[2];
  TwoSpeeds.Method = "straight-insertion";
  TwoSpeeds.Shift = lab::TMachineShift::TwoSpeeds;
  TwoSpeeds.TwoSpeeds = 1.85;
  Comparison.Cells.push_back(TwoSpeeds);
  const std::string Plain = FormatComparison(Comparison, {}, false);
  EXPECT_EQ(Plain.find('\033'), std::string::npos) << Plain;
  EXPECT_NE(Plain.find("two speeds: the processes ran straight-insertion (up to 1.85x) at one of "
                       "two speeds"),
            std::string::npos)
      << Plain;
  const std::string Coloured = FormatComparison(Comparison, {}, false, TTableWidth::Fit, true);
  EXPECT_EQ(Occurrences(Coloured, "\033["), 8u) << Coloured;
  EXPECT_NE(Coloured.find("\033[33mtwo speeds\033[0m\n"), std::string::npos) << Coloured;
  EXPECT_NE(Coloured.find("\033[1;31mSLOWER\033[0m\n"), std::string::npos) << Coloured;
  EXPECT_NE(Coloured.find("\033[32mfaster\033[0m\n"), std::string::npos) << Coloured;
  EXPECT_NE(Coloured.find("\033[33mmachine differed\033[0m\n"), std::string::npos) << Coloured;
  EXPECT_NE(Coloured.find("\nSLOWER "), std::string::npos) << Coloured;
  EXPECT_EQ(FormatComparison(Comparison, {}, true, TTableWidth::Fit, true).find('\033'),
            std::string::npos);
}

TEST(FormatSecondsTest, LongDurationsReadInHoursAndDays) {
  const std::pair<double, const char*> Cases[] = {
      {4.25, "4.2 s"},           {59.9, "59.9 s"},
      {187, "3m 07s"},           {3599, "59m 59s"},
      {7500, "2h 05m"},          {86399, "24h 00m"},
      {3.5 * 86400, "3.5 days"}, {1389.4 * 86400, "1389 days"},
  };
  for (const auto& [Seconds, Text] : Cases)
    EXPECT_EQ(FormatSeconds(Seconds), Text) << Seconds;
}

}  // namespace
}  // namespace sortbench::cli
