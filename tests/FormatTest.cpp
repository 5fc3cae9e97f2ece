// The command line's table of a run, checked line by line for a fixed,
// hand-made result.
#include <gtest/gtest.h>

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

TEST(FormatTest, TheRunTableShowsMarksCountsAndGrowth) {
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
  Run.Cells = {Quick10, Bubble10, Quick1000, Bubble1000};
  lab::TGrowthFit Fit;
  Fit.Method = "quick";
  Fit.Pattern = "random";
  Fit.Points = 2;
  Fit.Exponent = 1.234;
  Fit.BestClass = "N log N";
  Run.Growth = {Fit};
  Run.Warnings = {{lab::TWarningKind::SkippedCells, 1, ""}};
  EXPECT_EQ(FormatRunTable(Run, false),
            "random\n"
            "median per sort     N=10       N=1000            growth\n"
            "quick            850 ns*     52.0 µs!  N log N (b=1.23)\n"
            "bubble            120 ns  skip 12.0 s                 -\n"
            "\n"
            "random: comparisons (✓ exact or within bounds)\n"
            "comparisons  N=10  N=1000    C at the largest N\n"
            "quick        31 ✓       -        0.933 N log2 N\n"
            "bubble       91 ✗       -  0.91 N^2; C = n(n-1)\n"
            "\n"
            "marks: * unstable (err% > 5%), ! fewer samples than asked, ~ partial, skip: "
            "predicted beyond its share of the budget\n"
            "seed 7, 1.2 s\n"
            "warning: 1 cell(s) skipped: predicted longer than their share of the budget\n");
  const std::string Markdown = FormatRunTable(Run, true);
  EXPECT_NE(Markdown.find("### random\n\n"
                          "| median per sort |    N=10 |      N=1000 |           growth |\n"
                          "| --------------- | ------: | ----------: | ---------------: |\n"
                          "| quick           | 850 ns* |    52.0 µs! | N log N (b=1.23) |\n"),
            std::string::npos)
      << Markdown;
}

}  // namespace
}  // namespace sortbench::cli
