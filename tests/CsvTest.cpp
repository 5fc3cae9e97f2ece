/*
 * Pins the exact bytes that RunToCsv and ComparisonToCsv return for records filled in by hand.
 * FixedRun and FixedComparison build those records, and kRunCsv and kComparisonCsv hold the
 * matching text, so a change to a builder or a column must be made in both halves of its pair.
 * Other tests cut the header out of the same constants, and the locale tests compare the same
 * pairs again while a decimal-comma locale is in force.
 */
#include "lab/record/Csv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

namespace sortbench::lab {
namespace {

// The values go into TStatistics by position. Five neighbouring doubles mean that two swapped
// arguments still compile and show up only as swapped columns.
TStatistics Stats(int32_t Count, double Median, double Minimum, double Mean, double Mad,
                  double ErrPercent, bool Unstable) {
  return {Count, Median, Minimum, Mean, Mad, ErrPercent, Unstable};
}

// Four cells that between them leave every optional column empty once and
// filled once; numbers big enough to draw a thousands separator.
TRunResult FixedRun() {
  TRunResult Run;
  TCell Counted;
  // The comma and the quote marks force quoting: the field is expected as "odd, ""name""", with
  // each inner quote doubled.
  Counted.Method = "odd, \"name\"";  // a registered extra method may be called anything
  Counted.Pattern = "swaps:10";
  Counted.N = 1000;
  Counted.Batch = 8;
  // Only the number of samples matters here. The statistics below are set by hand, not calculated
  // from the samples.
  Counted.Samples.resize(3);
  Counted.Stats = Stats(3, 1234567.25, 1200000, 1240000.5, 10.5, 0.85, false);
  // Two undisturbed samples are the three taken less the one preempted. Of these statistics only
  // the median, 1234000.75, reaches the row.
  Counted.Undisturbed = Stats(2, 1234000.75, 1234000, 1234000.75, 0.75, 0.1, false);
  Counted.PreemptedSamples = 1;
  TCellCounts Counts;
  // The first three counts appear as comparisons, stores and moves. The inversions column comes
  // from the separate field below, and the fourth count is not in the row.
  Counts.Counts = {1234567, 250000, 260000, 0};
  Counts.Inversions = 2500000;
  // A passed check makes counts_ok true; the failed one in the last cell makes it false, and a
  // cell without counts leaves the column empty.
  Counts.Checks.push_back({"comparisons", TCheckKind::Exact, true, 1234567, 1234567, 1234567, ""});
  Counted.Counts = Counts;
  Run.Cells.push_back(Counted);

  TCell Skipped;
  Skipped.Method = "bubble";
  Skipped.Pattern = "random";
  Skipped.N = 100000;
  Skipped.Status = TCellStatus::Skipped;
  Skipped.PredictedSeconds = 42.5;
  // The note has no column of its own: the "skipped" in the expected row is the status.
  Skipped.CountsNote = "skipped";
  Run.Cells.push_back(Skipped);

  // Every sample preempted: no undisturbed median.
  TCell Few;
  Few.Method = "quick#2";
  Few.Pattern = "few-unique";
  Few.N = 10;
  Few.Status = TCellStatus::FewSamples;
  Few.Batch = 1000;
  Few.Samples.resize(2);
  Few.Stats = Stats(2, 95.5, 90.25, 95.5, 5.25, 5.5, true);
  Few.PreemptedSamples = 2;
  Run.Cells.push_back(Few);

  TCell Partial;
  Partial.Method = "shaker";
  Partial.Pattern = "descending";
  Partial.N = 10;
  Partial.Status = TCellStatus::Partial;
  Partial.Batch = 1000;
  Partial.Samples.resize(1);
  Partial.Stats = Stats(1, 50, 50, 50, 0, 0, false);
  Partial.Undisturbed = Partial.Stats;
  TCellCounts Failed;
  Failed.Counts = {45, 0, 0, 0};
  Failed.Checks.push_back({"comparisons", TCheckKind::Exact, false, 45, 44, 44, "n(n-1)/2 - 1"});
  Partial.Counts = Failed;
  // Over two inputs: the columns are per sort.
  Partial.Events.emplace().Inputs = 2;
  // Totals are divided by Inputs: 400 / 2 gives 200 instructions, 80 / 2 gives 40 branches and 8 /
  // 2 gives 4 misses. Events left unset print 0 here, while cells without Events leave these
  // columns empty.
  Partial.Events->Totals[static_cast<std::size_t>(TEvent::Instructions)] = 400;
  Partial.Events->Totals[static_cast<std::size_t>(TEvent::Branches)] = 80;
  Partial.Events->Totals[static_cast<std::size_t>(TEvent::BranchMisses)] = 8;
  Run.Cells.push_back(Partial);
  // The indexes follow the order of the push_back calls above: 0 is the quoted name and 2 is
  // "quick#2". Reordering the cells would attach these results to other rows.
  Run.Cells[0].Interval = TMedianInterval{1230000.5, 1240000.25, 1.5};
  // The 3 is not written; the row holds the name, the three ratios and the verdict.
  Run.Cells[0].VsBaseline = TBaselineRatio{"quick", 3, 1.25, 1.125, 1.5, TVerdict::Slower};
  Run.Cells[2].TwoLevels = TTwoLevels{90.5, 100.25, 2, 2};
  Run.Cells[2].MachineChanged = true;
  // Two spans of one kind are named once.
  Run.Warnings = {{TWarningKind::NotOptimised, 0, ""},
                  {TWarningKind::MachineChanged, 13, "1.0 2.0"},
                  {TWarningKind::MachineChanged, 9, "3.0 4.0"}};
  // Said only beside a cell that has an interval.
  Run.Drift = TMachineDrift{2.5, 12, {}};
  return Run;
}

// The literals are joined into one string and break for line width, not by row: a row ends only at
// \r\n. A new column needs a field in the header and in each of the four rows. The run's warnings
// are repeated in every row.
const std::string kRunCsv =
    "method,pattern,n,status,batch,samples,median_ns,min_ns,mean_ns,mad_ns,err_percent,unstable,"
    "preempted_samples,undisturbed_median_ns,comparisons,stores,moves,inversions,counts_ok,"
    "predicted_seconds,interval_low_ns,interval_high_ns,detectable_percent,two_levels_low_ns,"
    "two_levels_high_ns,baseline,ratio,ratio_low,ratio_high,baseline_verdict,instructions,"
    "data_reads,data_writes,l1_instruction_misses,l1_read_misses,l1_write_misses,"
    "ll_instruction_misses,ll_read_misses,ll_write_misses,branches,branch_misses,"
    "indirect_branches,indirect_misses,cycles_estimate,machine_changed,run_warnings,"
    "interval_drift_percent\r\n"
    "\"odd, \"\"name\"\"\",swaps:10,1000,measured,8,3,1234567.25,1200000,1240000.5,10.5,0.85,"
    "false,1,1234000.75,1234567,250000,260000,2500000,true,,1230000.5,1240000.25,1.5,,,quick,1.25,"
    "1.125,1.5,slower,,,,,,,,,,,,,,,false,not-optimised machine-changed,2.5\r\n"
    "bubble,random,100000,skipped,1,0,,,,,,,0,,,,,,,42.5,,,,,,,,,,,,,,,,,,,,,,,,,false,"
    "not-optimised machine-changed,\r\n"
    "quick#2,few-unique,10,few-samples,1000,2,95.5,90.25,95.5,5.25,5.5,true,2,,,,,,,,,,,90.5,100."
    "25,"
    ",,,,,,,,,,,,,,,,,,,true,not-optimised machine-changed,\r\n"
    // One sample has no spread: its MAD and err% are empty, not 0.
    "shaker,descending,10,partial,1000,1,50,50,50,,,false,0,50,45,0,0,0,false,,,,,,,,,,,,"
    "200,0,0,0,0,0,0,0,0,40,4,0,0,240,false,not-optimised machine-changed,\r\n";

TComparison FixedComparison() {
  TComparison Comparison;
  TCellComparison Slower;
  Slower.Method = "quick";
  Slower.Pattern = "random";
  Slower.N = 1000;
  Slower.Verdict = TVerdict::Slower;
  Slower.Test = TCompareTest::PairedBootstrap;
  Slower.BaselineSamples = 12;
  Slower.CandidateSamples = 12;
  Slower.BaselineMedian = 3200;
  Slower.CandidateMedian = 3584;
  // Deliberately different from TimeRatio: 3584 / 3200 is 1.12, so the expected 1.1 shows that the
  // ratio column is taken from this field and not worked out from the medians.
  Slower.Ratio = 1.1;
  Slower.AtOneClock = true;
  Slower.TimeRatio = 1.12;
  Slower.Low = 1.08;
  Slower.High = 1.125;
  Slower.Significant = true;
  Comparison.Cells.push_back(Slower);

  TCellComparison Equivalent;
  Equivalent.Method = "heap";
  Equivalent.Pattern = "random";
  Equivalent.N = 10;
  Equivalent.Verdict = TVerdict::Equivalent;
  Equivalent.Test = TCompareTest::MannWhitney;
  Equivalent.BaselineSamples = 10;
  Equivalent.CandidateSamples = 11;
  Equivalent.BaselineMedian = 100.5;
  Equivalent.CandidateMedian = 101;
  Equivalent.Ratio = 1.005;
  Equivalent.Low = 0.99;
  Equivalent.High = 1.02;
  // U and the p-value are filled for this test only; the paired bootstrap row above leaves both
  // columns empty.
  Equivalent.U = 70.5;
  Equivalent.PValue = 0.25;
  Comparison.Cells.push_back(Equivalent);

  TCellComparison Alone;
  Alone.Method = "bubble";
  Alone.Pattern = "ascending";
  Alone.N = 100;
  Alone.Verdict = TVerdict::BaselineOnly;
  // The candidate side stays unset: its sample count is written as 0 but its median is empty. With
  // no test named, significant is empty too, not false.
  Alone.BaselineSamples = 9;
  Alone.BaselineMedian = 50.25;
  Comparison.Cells.push_back(Alone);

  TCellComparison Skipped;
  Skipped.Method = "shaker";
  Skipped.Pattern = "random";
  Skipped.N = 10;
  Skipped.Verdict = TVerdict::NotComparable;
  // The line feed stays a bare \n inside the quoted field, unlike the \r\n that ends a row.
  Skipped.Note = "skipped in the baseline, \"twice\"\nsee log";
  Comparison.Cells.push_back(Skipped);
  return Comparison;
}

const std::string kComparisonCsv =
    "method,pattern,n,verdict,test,baseline_samples,candidate_samples,baseline_median_ns,"
    "candidate_median_ns,ratio,ci_low,ci_high,u,p_value,significant,note,time_ratio,at_one_clock"
    "\r\n"
    "quick,random,1000,slower,paired-bootstrap,12,12,3200,3584,1.1,1.08,1.125,,,true,,1.12,true\r\n"
    "heap,random,10,equivalent,mann-whitney,10,11,100.5,101,1.005,0.99,1.02,70.5,0.25,false,,,"
    "false\r\n"
    "bubble,ascending,100,baseline-only,,9,0,50.25,,,,,,,,,,false\r\n"
    "shaker,random,10,not-comparable,,0,0,,,,,,,,,\"skipped in the baseline, \"\"twice\"\"\nsee "
    "log\",,false\r\n";

TEST(CsvTest, RunBytesAreExact) {
  EXPECT_EQ(RunToCsv(FixedRun()), kRunCsv);
}

TEST(CsvTest, ComparisonBytesAreExact) {
  EXPECT_EQ(ComparisonToCsv(FixedComparison()), kComparisonCsv);
}

TEST(CsvTest, EmptyRunIsTheHeaderAlone) {
  const std::string Csv = RunToCsv(TRunResult{});
  // The first \r\n ends the header, and the 2 keeps that line end in the expected text.
  EXPECT_EQ(Csv, kRunCsv.substr(0, kRunCsv.find("\r\n") + 2));
}

// A text field from a record may be written to make a spreadsheet run it:
// behind a quote mark it stays text, and the quoting around it still holds.
// Numbers are never touched, a negative one included.
TEST(CsvTest, TextThatStartsLikeAFormulaIsKeptAsText) {
  // Field is the expected result of both steps: the quote mark goes in front first, then the CSV
  // quoting wraps it. A tab needs no wrapping, a carriage return does, and "a=b" stays as it is
  // because only the first character counts.
  struct TCase {
    const char* Text;
    const char* Field;
  };
  const TCase Cases[] = {
      {"=HYPERLINK(\"http://x\",\"Click\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"Click\"\")\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"quick-adversary", "quick-adversary"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TComparison Comparison;
    TCellComparison Cell;
    Cell.Method = Case.Text;
    Cell.Pattern = Case.Text;
    Cell.N = 10;
    Cell.Verdict = TVerdict::Inconclusive;
    // A negative number must come out as -0.25, although the text "-2" gains a quote mark.
    Cell.Low = -0.25;
    Cell.High = 0.5;
    Cell.Note = Case.Text;
    Comparison.Cells.push_back(Cell);
    const std::string Field = Case.Field;
    EXPECT_EQ(ComparisonToCsv(Comparison),
              kComparisonCsv.substr(0, kComparisonCsv.find("\r\n") + 2) + Field + "," + Field +
                  ",10,inconclusive,,0,0,,,,-0.25,0.5,,,," + Field + ",,false\r\n");

    TRunResult Run;
    TCell Measured;
    Measured.Method = Case.Text;
    Measured.Pattern = "random";
    Run.Cells.push_back(Measured);
    const std::string Csv = RunToCsv(Run);
    // The 8 is the length of ",random,", so only the start of the row is compared and the
    // remaining columns do not matter.
    EXPECT_EQ(Csv.substr(Csv.find("\r\n") + 2, Field.size() + 8), Field + ",random,");
  }
}

// Puts a locale in force for C and C++ alike, and restores "C" and the
// classic locale however the test ends.
class TGlobalLocale {
 public:
  // std::locale::global returns the locale it replaces, which is kept for the destructor.
  explicit TGlobalLocale(const std::locale& Locale) : FPrevious(std::locale::global(Locale)) {}
  ~TGlobalLocale() {
    std::locale::global(FPrevious);
    // Set outright, since a test may have called setlocale itself and a locale without a name need
    // not carry the C side back.
    std::setlocale(LC_ALL, "C");
  }
  TGlobalLocale(const TGlobalLocale&) = delete;
  TGlobalLocale& operator=(const TGlobalLocale&) = delete;

 private:
  std::locale FPrevious;
};

// Decimal comma and dot-grouped thousands, as in German: needs no system locale.
struct TCommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte 3, not the digit: groups of three, repeated. A stream using this
  // facet would write 1234567.25 as 1.234.567,25.
  std::string do_grouping() const override { return "\3"; }
};

TEST(CsvTest, BytesIgnoreACustomCommaLocale) {
  // The locale owns the facet and deletes it. Guard needs its name: a temporary would restore the
  // old locale before the comparisons run.
  const TGlobalLocale Guard(std::locale(std::locale::classic(), new TCommaNumpunct));
  // The guard itself must bite, or this test proves nothing.
  ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
  EXPECT_EQ(RunToCsv(FixedRun()), kRunCsv);
  EXPECT_EQ(ComparisonToCsv(FixedComparison()), kComparisonCsv);
}

TEST(CsvTest, BytesIgnoreASystemCommaLocale) {
  const char* const kNames[] = {"de_DE.UTF-8", "de_DE.utf8",  "ru_RU.UTF-8",
                                "ru_RU.utf8",  "fr_FR.UTF-8", "fr_FR.utf8"};
  for (const char* Name : kNames) {
    std::locale Locale;
    try {
      Locale = std::locale(Name);
    } catch (const std::runtime_error&) {
      continue;  // not installed here
    }
    const TGlobalLocale Guard(Locale);
    // Checks that the C library has really switched to a comma. On continue, Guard goes out of
    // scope and restores the locale before the next name is tried.
    if (std::setlocale(LC_ALL, Name) == nullptr || *std::localeconv()->decimal_point != ',') {
      continue;
    }
    SCOPED_TRACE(Name);
    EXPECT_EQ(RunToCsv(FixedRun()), kRunCsv);
    EXPECT_EQ(ComparisonToCsv(FixedComparison()), kComparisonCsv);
    // One usable locale is enough; going on would end in the skip below.
    return;
  }
  GTEST_SKIP() << "no decimal-comma system locale (de_DE, ru_RU, fr_FR) is installed; "
                  "the custom-facet test covers the C++ side";
}

}  // namespace
}  // namespace sortbench::lab
