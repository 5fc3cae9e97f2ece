/*
 * Turns a run or a comparison into one CSV string, a header line and then a row per cell, and can
 * put a run's text into a file. Both conversions append to a single string through a TRow made
 * anew for each cell, which places the commas by counting fields. The header is a literal while
 * the fields are written one by one in the same order, so each branch has to write as many fields
 * as the columns it stands for, empty ones included. A column added to a header needs its field at
 * the same place in the row.
 */
#include "lab/record/Csv.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lab/record/Record.h"
#include "platform/FileWriter.h"

namespace sortbench::lab {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The first characters that make a spreadsheet read a cell as a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// Builds one record field by field: separators, quoting and the line end
// live here and nowhere else.
class TRow {
 public:
  // Keeps a reference, so Out must outlive the row. The field count starts at 0 here and nowhere
  // else: one TRow is one record.
  explicit TRow(std::string& Out) : FOut(Out) {}

  // Does not reset the field count; a second record on the same object would begin with a comma.
  void End() { FOut += kLineEnd; }

  // The guard goes on before the quoting, so its mark ends up inside the quotes: =a,b is written
  // as "'=a,b".
  TRow& Text(std::string_view Value) {
    Separate();
    // A spreadsheet takes a cell that starts like a formula for one and
    // runs it; behind a quote mark it stays the text it is.
    std::string Guarded;
    // The emptiness test comes first because front() of an empty view is undefined.
    if (!Value.empty() && kFormulaStarts.find(Value.front()) != std::string_view::npos) {
      Guarded = "'" + std::string(Value);
      // Value now looks into Guarded, which is declared outside this block so that it lives until
      // the field is written.
      Value = Guarded;
    }
    if (Value.find_first_of(",\"\r\n") == std::string_view::npos) {
      FOut += Value;
      return *this;
    }
    FOut += '"';
    for (const char Char : Value) {
      // A quote inside a quoted field is doubled: a"b becomes "a""b".
      if (Char == '"') {
        FOut += '"';
      }
      FOut += Char;
    }
    FOut += '"';
    return *this;
  }

  TRow& Integer(int64_t Value) {
    char Buffer[32];
    const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    (void)Error;  // 32 characters hold every int64_t
    // std::to_chars writes no terminating zero, so the length has to come from End.
    return Raw(std::string_view(Buffer, static_cast<std::size_t>(End - Buffer)));
  }

  TRow& Decimal(double Value) {
    // NaN and infinity become an empty field, which still holds its column's place.
    if (!std::isfinite(Value)) {
      return Empty();
    }
    // Fixed notation of the largest double is 309 digits and a sign.
    char Buffer[400];
    // Tiny values need the most room: 2.2250738585072014e-308 takes "0.", 307 zeros and 17 digits,
    // 326 characters.
    const auto [End, Error] =
        std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed);
    (void)Error;
    return Raw(std::string_view(Buffer, static_cast<std::size_t>(End - Buffer)));
  }

  TRow& Decimal(const std::optional<double>& Value) { return Value ? Decimal(*Value) : Empty(); }

  TRow& Boolean(bool Value) { return Raw(Value ? "true" : "false"); }

  // Goes through Raw, so it counts as a field: "a" followed by two empty fields gives a,, and not
  // a.
  TRow& Empty() { return Raw({}); }

 private:
  TRow& Raw(std::string_view Value) {
    Separate();
    FOut += Value;
    return *this;
  }

  // Decides by the number of fields, not by the text so far: an empty first field is still
  // followed by its comma.
  void Separate() {
    if (FFields++ > 0) {
      FOut += ',';
    }
  }

  std::string& FOut;
  int FFields = 0;
};

std::string_view StatusName(TCellStatus Status) {
  switch (Status) {
    case TCellStatus::Measured:
      return "measured";
    case TCellStatus::FewSamples:
      return "few-samples";
    case TCellStatus::Skipped:
      return "skipped";
    case TCellStatus::Partial:
      return "partial";
  }
  return "unknown";
}

// Serves the comparison's verdict column and the run's baseline_verdict. Withheld is written as
// "machine-differed", which differs from its enumerator's name.
std::string_view VerdictName(TVerdict Verdict) {
  switch (Verdict) {
    case TVerdict::Faster:
      return "faster";
    case TVerdict::Slower:
      return "slower";
    case TVerdict::Equivalent:
      return "equivalent";
    case TVerdict::Inconclusive:
      return "inconclusive";
    case TVerdict::TooFewSamples:
      return "too-few-samples";
    case TVerdict::NotComparable:
      return "not-comparable";
    case TVerdict::BaselineOnly:
      return "baseline-only";
    case TVerdict::CandidateOnly:
      return "candidate-only";
    case TVerdict::Withheld:
      return "machine-differed";
  }
  return "unknown";
}

std::string_view TestName(TCompareTest Test) {
  switch (Test) {
    case TCompareTest::None:
      return "";
    case TCompareTest::PairedBootstrap:
      return "paired-bootstrap";
    case TCompareTest::MannWhitney:
      return "mann-whitney";
  }
  return "unknown";
}

void Header(std::string& Out, std::string_view Columns) {
  Out += Columns;
  Out += kLineEnd;
}

}  // namespace

// The machine events per sort, named as in the record, then the cycle estimate.
std::string EventColumns() {
  std::string Columns;
  // Each name brings its comma in front, so the result can be appended straight to the header
  // literal. RunToCsv writes the event fields by the same index, which keeps names and figures
  // together.
  for (const TEventInfo& Event : EventCatalogue())
    Columns += "," + std::string(Event.Key);
  return Columns + ",cycles_estimate";
}

// A row has 47 fields: 30 up to baseline_verdict, 13 events, the cycle estimate and the last
// three.
std::string RunToCsv(const TRunResult& Run) {
  std::string Out;
  Header(Out,
         "method,pattern,n,status,batch,samples,median_ns,min_ns,mean_ns,mad_ns,err_percent,"
         "unstable,preempted_samples,undisturbed_median_ns,comparisons,stores,moves,inversions,"
         "counts_ok,predicted_seconds,interval_low_ns,interval_high_ns,detectable_percent,"
         "two_levels_low_ns,two_levels_high_ns,baseline,ratio,ratio_low,ratio_high,"
         "baseline_verdict" +
             EventColumns() + ",machine_changed,run_warnings,interval_drift_percent");
  // The run's warnings qualify every figure: a script that reads rows alone
  // still sees them, by the record's names, each kind once.
  std::string RunWarnings;
  for (const TWarning& Warning : Run.Warnings) {
    const std::string Kind = WarningKindName(Warning.Kind);
    // Both sides are padded with blanks so that a name is found only as a whole word. Warnings
    // few-samples, cpu-busy, few-samples give "few-samples cpu-busy".
    if ((" " + RunWarnings + " ").find(" " + Kind + " ") == std::string::npos)
      RunWarnings += (RunWarnings.empty() ? "" : " ") + Kind;
  }
  for (const TCell& Cell : Run.Cells) {
    TRow Row(Out);
    // A fault takes the place of the cell's status in the status column.
    Row.Text(Cell.Method)
        .Text(Cell.Pattern)
        .Integer(Cell.N)
        .Text(Cell.Fault ? std::string_view("fault") : StatusName(Cell.Status));
    Row.Integer(Cell.Batch).Integer(static_cast<int64_t>(Cell.Samples.size()));
    // No samples, no figures: a 0 would read as a measured time.
    if (Cell.Stats.Count > 0) {
      Row.Decimal(Cell.Stats.Median).Decimal(Cell.Stats.Minimum).Decimal(Cell.Stats.Mean);
      // One sample has no spread: empty, not an exact 0.
      if (Cell.Stats.Count >= 2)
        Row.Decimal(Cell.Stats.Mad).Decimal(Cell.Stats.ErrPercent);
      else
        Row.Empty().Empty();
      Row.Boolean(Cell.Stats.Unstable);
    } else {
      // Stands for the median, minimum, mean, MAD, error and unstable columns.
      Row.Empty().Empty().Empty().Empty().Empty().Empty();
    }
    Row.Integer(Cell.PreemptedSamples);
    if (Cell.Undisturbed.Count > 0) {
      Row.Decimal(Cell.Undisturbed.Median);
    } else {
      Row.Empty();
    }
    if (Cell.Counts) {
      const TOperationCounts& Counts = Cell.Counts->Counts;
      Row.Integer(Counts.Comparisons).Integer(Counts.Stores).Integer(Counts.Moves);
      Row.Integer(Cell.Counts->Inversions).Boolean(Cell.Counts->AllPassed());
    } else {
      Row.Empty().Empty().Empty().Empty().Empty();
    }
    if (Cell.Status == TCellStatus::Skipped) {
      Row.Decimal(Cell.PredictedSeconds);
    } else {
      Row.Empty();
    }
    if (Cell.Interval) {
      Row.Decimal(Cell.Interval->Low).Decimal(Cell.Interval->High);
      Row.Decimal(Cell.Interval->DetectablePercent);
    } else {
      Row.Empty().Empty().Empty();
    }
    if (Cell.TwoLevels) {
      Row.Decimal(Cell.TwoLevels->Low).Decimal(Cell.TwoLevels->High);
    } else {
      Row.Empty().Empty();
    }
    if (Cell.VsBaseline) {
      Row.Text(Cell.VsBaseline->Baseline).Decimal(Cell.VsBaseline->Ratio);
      // Only Low is tested before both are read: whoever fills a baseline ratio must set Low and
      // High together.
      if (Cell.VsBaseline->Low) {
        Row.Decimal(*Cell.VsBaseline->Low).Decimal(*Cell.VsBaseline->High);
      } else {
        Row.Empty().Empty();
      }
      Row.Text(VerdictName(Cell.VsBaseline->Verdict));
    } else {
      Row.Empty().Empty().Empty().Empty().Empty();
    }
    // Runs for a cell without events too, so that its 13 columns are there, empty.
    for (std::size_t i = 0; i < kEventCount; ++i) {
      if (Cell.Events)
        Row.Decimal(Cell.Events->PerSort(static_cast<TEvent>(i)));
      else
        Row.Empty();
    }
    if (Cell.Events)
      Row.Decimal(EstimatedCycles(*Cell.Events));
    else
      Row.Empty();
    Row.Boolean(Cell.MachineChanged).Text(RunWarnings);
    // Last, so that columns read by position keep their place: the machine's
    // drift between runs that this cell's interval took in.
    if (Cell.Interval && Run.Drift)
      Row.Decimal(Run.Drift->Percent);
    else
      Row.Empty();
    Row.End();
  }
  return Out;
}

std::string ComparisonToCsv(const TComparison& Comparison) {
  std::string Out;
  Header(Out,
         "method,pattern,n,verdict,test,baseline_samples,candidate_samples,baseline_median_ns,"
         "candidate_median_ns,ratio,ci_low,ci_high,u,p_value,significant,note,time_ratio,"
         "at_one_clock");
  for (const TCellComparison& Cell : Comparison.Cells) {
    TRow Row(Out);
    Row.Text(Cell.Method).Text(Cell.Pattern).Integer(Cell.N);
    Row.Text(VerdictName(Cell.Verdict)).Text(TestName(Cell.Test));
    Row.Integer(Cell.BaselineSamples).Integer(Cell.CandidateSamples);
    // A side with no samples has no median.
    if (Cell.BaselineSamples > 0) {
      Row.Decimal(Cell.BaselineMedian);
    } else {
      Row.Empty();
    }
    if (Cell.CandidateSamples > 0) {
      Row.Decimal(Cell.CandidateMedian);
    } else {
      Row.Empty();
    }
    // For a cell judged at one clock this ratio is of times over their state probes; the plain
    // ratio of times follows in time_ratio.
    Row.Decimal(Cell.Ratio).Decimal(Cell.Low).Decimal(Cell.High).Decimal(Cell.U);
    Row.Decimal(Cell.PValue);
    // Without a test, Significant is just its default, and "false" would read as a finding.
    if (Cell.Test != TCompareTest::None) {
      Row.Boolean(Cell.Significant);
    } else {
      Row.Empty();
    }
    Row.Text(Cell.Note).Decimal(Cell.TimeRatio).Boolean(Cell.AtOneClock).End();
  }
  return Out;
}

void WriteRunCsv(const TRunResult& Run, const std::string& Path) {
  // The whole text is built before the file layer is called.
  const platform::TWriteResult Result = platform::ReplaceFileContents(Path, RunToCsv(Run));
  if (Result.Status != platform::TWriteStatus::Written) {
    throw std::runtime_error(Path + ": cannot write: " + platform::SystemErrorText(Result.Error));
  }
}

}  // namespace sortbench::lab
