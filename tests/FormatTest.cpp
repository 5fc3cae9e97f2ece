// The command line's table of a run, checked line by line for a fixed,
// hand-made result.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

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
  EXPECT_EQ(FormatRunTable(Run, false),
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
            "over quick                               N=10  N=1000\n"
            "bubble            0.141 [0.139, 0.143] faster\n"
            "binary-insertion\n"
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
