/*
 * Judges two recorded runs cell by cell, saying which cells became faster, slower or stayed
 * equivalent, and holds a verdict back when the machine rather than the code may explain it.
 * CompareRuns drives the work: it checks the options and both records, compares the machines,
 * matches cells by method, pattern and size, and gives each matched pair a verdict where its
 * samples allow one. A second pass over the finished cells withholds verdicts, and event counts
 * are attached last. The lists of plan and run differences explain what else changed between the
 * records, and SlowerThan filters the finished comparison.
 */
#include "lab/analysis/Compare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <utility>

#include "lab/analysis/Bootstrap.h"
#include "lab/analysis/RankTests.h"
#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

using TCellKey = std::tuple<std::string, std::string, int32_t>;

TCellKey KeyOf(const TCell& Cell) {
  return {Cell.Method, Cell.Pattern, Cell.N};
}

// Numbers in the differences read the same in every locale.
std::string Number(double Value) {
  // Without a precision, to_chars writes the shortest text that reads back as the same value. Two
  // unequal finite numbers therefore never share a text, which PlanChanges relies on when it
  // compares settings as strings.
  char Buffer[64];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return Error == std::errc{} ? std::string(Buffer, End) : std::string("?");
}

// Callers with an int32_t wrap it in int64_t{...}, because a bare one converts equally well to all
// three overloads and the call would be ambiguous.
std::string Number(int64_t Value) {
  char Buffer[32];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return Error == std::errc{} ? std::string(Buffer, End) : std::string("?");
}

std::string Number(uint64_t Value) {
  char Buffer[32];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return Error == std::errc{} ? std::string(Buffer, End) : std::string("?");
}

std::string CellName(const TCell& Cell) {
  return Cell.Method + " / " + Cell.Pattern + " / N=" + Number(int64_t{Cell.N});
}

// Format turns one item into text. An empty list reads "(none)", so a difference between a list
// and no list still shows both sides.
template <typename T, typename F>
std::string Join(const std::vector<T>& Items, F Format) {
  std::string Text;
  for (const T& Item : Items) {
    if (!Text.empty()) {
      Text += ", ";
    }
    Text += Format(Item);
  }
  return Text.empty() ? std::string("(none)") : Text;
}

void ValidateOptions(const TCompareOptions& Options) {
  // The margin must stay below 100% because JudgeInterval compares against 1 minus the margin,
  // which would otherwise reach zero, and no positive ratio could then count as faster. The
  // explicit isfinite is there for NaN, which passes both range comparisons.
  if (!std::isfinite(Options.MarginPercent) || Options.MarginPercent <= 0 ||
      Options.MarginPercent >= 100) {
    throw ECompareError("equivalence margin must be above 0% and below 100%, not " +
                        Number(Options.MarginPercent) + "%");
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(Options.Confidence > 0 && Options.Confidence < 1)) {
    throw ECompareError("confidence must lie between 0 and 1, not " + Number(Options.Confidence));
  }
  // Fewer resamples leave the interval's tails a handful of values each.
  constexpr int32_t kMinResamples = 100;
  // At 100 resamples and 95% confidence, 2 values are cut off at each end.
  if (Options.BootstrapResamples < kMinResamples) {
    throw ECompareError("bootstrap needs at least " + Number(int64_t{kMinResamples}) +
                        " resamples, not " + Number(int64_t{Options.BootstrapResamples}));
  }
  if (Options.MinSamples < 2) {
    throw ECompareError("the minimum sample count must be at least 2, not " +
                        Number(int64_t{Options.MinSamples}));
  }
}

// Index of each cell by (Method, Pattern, N); a key seen twice is a broken record.
std::map<TCellKey, std::size_t> IndexCells(const TRunResult& Run, const char* Which,
                                           bool InCandidate) {
  // The index holds positions in Run.Cells, not copies, so it is valid as long as that list is
  // unchanged. Which only words the message, while InCandidate tells a caller of the exception
  // which record is at fault.
  std::map<TCellKey, std::size_t> Index;
  for (std::size_t i = 0; i < Run.Cells.size(); ++i) {
    const TCell& Cell = Run.Cells[i];
    const std::string N = Number(int64_t{Cell.N});
    // A batch below 1 is refused here, before CompareRuns takes a per-sort time from either
    // record.
    if (Cell.Batch < 1) {
      throw ECompareError(ECompareError::TProblem::NoBatch, InCandidate,
                          {Cell.Method, Cell.Pattern, N, Number(int64_t{Cell.Batch})},
                          std::string("the ") + Which + " record's cell " + CellName(Cell) +
                              " has batch " + Number(int64_t{Cell.Batch}) +
                              "; it must be at least 1");
    }
    // emplace leaves the first entry in place and reports false for a second one. Accepting it
    // would let one of the two cells vanish from the comparison unnoticed.
    if (!Index.emplace(KeyOf(Cell), i).second) {
      throw ECompareError(
          ECompareError::TProblem::CellTwice, InCandidate, {Cell.Method, Cell.Pattern, N},
          std::string("the ") + Which + " record holds the cell " + CellName(Cell) + " twice");
    }
  }
  return Index;
}

// Decides between the paired and the unpaired test in CompareCells. Samples are matched by
// position, so the same inputs in another order, or one sample more on either side, count as
// different inputs.
bool SameInputs(const TCell& Baseline, const TCell& Candidate) {
  if (Baseline.Samples.size() != Candidate.Samples.size() || Baseline.Samples.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < Baseline.Samples.size(); ++i) {
    // Zero is the field's default: a record that did not fill it in.
    if (Baseline.Samples[i].InputChecksum == 0 ||
        Baseline.Samples[i].InputChecksum != Candidate.Samples[i].InputChecksum) {
      return false;
    }
  }
  return true;
}

// Each sample's time per sort over the state probe timed before it; none
// when a sample has no state timing (a record from before the probe).
std::optional<std::vector<double>> OverStateProbes(const TCell& Cell,
                                                   const std::vector<double>& Times) {
  // Dividing by the probe takes the clock's speed out: 300 ns over a probe of 100 ns is 3.0, and
  // on a clock that makes both 20% slower, 360 over 120 is still 3.0. One sample without a probe
  // drops the whole cell, since scaled and unscaled times cannot share a median.
  std::vector<double> Scaled;
  Scaled.reserve(Times.size());
  for (std::size_t i = 0; i < Times.size(); ++i) {
    if (!(Cell.Samples[i].StateNs > 0))
      return std::nullopt;
    Scaled.push_back(Times[i] / Cell.Samples[i].StateNs);
  }
  return Scaled;
}

TUncomparable Uncomparable(const TCell& Cell) {
  // The fault comes before the status because a cell lost to a plugin's fault is also marked
  // skipped, and the fault is the more telling reason.
  if (Cell.Fault) {
    return TUncomparable::Fault;
  }
  switch (Cell.Status) {
    case TCellStatus::Skipped:
      return TUncomparable::Skipped;
    case TCellStatus::Partial:
      return TUncomparable::Partial;
    case TCellStatus::Measured:
    case TCellStatus::FewSamples:
      break;
  }
  return TUncomparable::None;
}

// A null result means the cell can be compared; CompareCells tests for it before building a note.
const char* NotComparableReason(TUncomparable Reason) {
  switch (Reason) {
    case TUncomparable::Fault:
      return "a plugin's fault";
    case TUncomparable::Skipped:
      return "skipped";
    case TUncomparable::Partial:
      return "partial";
    case TUncomparable::None:
      break;
  }
  return nullptr;
}

// Only the side that has the cell gets its sample count and median. No ratio or interval is set,
// as there is nothing to set the times against.
TCellComparison OneSided(const TCell& Cell, TVerdict Verdict) {
  TCellComparison Result;
  Result.Method = Cell.Method;
  Result.Pattern = Cell.Pattern;
  Result.N = Cell.N;
  Result.Verdict = Verdict;
  const std::vector<double> Times = PerSortTimes(Cell, false);
  if (Verdict == TVerdict::BaselineOnly) {
    Result.BaselineSamples = static_cast<int32_t>(Times.size());
    Result.BaselineMedian = Median(Times);
  } else {
    Result.CandidateSamples = static_cast<int32_t>(Times.size());
    Result.CandidateMedian = Median(Times);
  }
  return Result;
}

// OneClock: the core's clock moved between the runs, and the cells are
// judged over their state probes where both sides have them.
TCellComparison CompareCells(const TCell& Baseline, const TCell& Candidate,
                             const TCompareOptions& Options, bool OneClock) {
  TCellComparison Result;
  Result.Method = Baseline.Method;
  Result.Pattern = Baseline.Pattern;
  Result.N = Baseline.N;
  std::vector<double> BaselineTimes = PerSortTimes(Baseline, false);
  std::vector<double> CandidateTimes = PerSortTimes(Candidate, false);
  Result.BaselineSamples = static_cast<int32_t>(BaselineTimes.size());
  Result.CandidateSamples = static_cast<int32_t>(CandidateTimes.size());
  Result.BaselineMedian = Median(BaselineTimes);
  Result.CandidateMedian = Median(CandidateTimes);

  // The medians above are filled in before this check, so a cell that cannot be compared still
  // shows its times.
  Result.BaselineReason = Uncomparable(Baseline);
  Result.CandidateReason = Uncomparable(Candidate);
  const char* BaselineReason = NotComparableReason(Result.BaselineReason);
  const char* CandidateReason = NotComparableReason(Result.CandidateReason);
  if (BaselineReason != nullptr || CandidateReason != nullptr) {
    Result.Verdict = TVerdict::NotComparable;
    if (BaselineReason != nullptr) {
      Result.Note = std::string(BaselineReason) + " in the baseline";
    }
    if (CandidateReason != nullptr) {
      // With a reason on both sides the note reads, for instance, "skipped in the baseline;
      // partial in the candidate".
      Result.Note +=
          (Result.Note.empty() ? "" : "; ") + std::string(CandidateReason) + " in the candidate";
    }
    return Result;
  }
  // Negating the comparison makes NaN count as not positive as well.
  const auto NotPositive = [](double Time) { return !(Time > 0); };
  if (std::any_of(BaselineTimes.begin(), BaselineTimes.end(), NotPositive) ||
      std::any_of(CandidateTimes.begin(), CandidateTimes.end(), NotPositive)) {
    // A ratio to nothing, or a log of it, means nothing.
    Result.Verdict = TVerdict::NotComparable;
    Result.ZeroTime = true;
    Result.Note = "a sample of zero time";
    return Result;
  }
  // A cell may have no samples at all, and the zero-time check lets an empty list through. It then
  // gets no ratio and leaves below with too few samples.
  if (!BaselineTimes.empty() && !CandidateTimes.empty()) {
    Result.Ratio = Result.CandidateMedian / Result.BaselineMedian;
    if (OneClock) {
      std::optional<std::vector<double>> BaselineScaled = OverStateProbes(Baseline, BaselineTimes);
      std::optional<std::vector<double>> CandidateScaled =
          OverStateProbes(Candidate, CandidateTimes);
      // Both sides are scaled or neither is: a time set against a probe ratio would compare
      // different units.
      if (BaselineScaled && CandidateScaled) {
        Result.AtOneClock = true;
        // The plain ratio is kept before Ratio is replaced. With 100 ns over a probe of 50 ns
        // against 110 ns over 55 ns, TimeRatio is 1.1 and Ratio 1.0. BaselineMedian and
        // CandidateMedian stay plain times, so their quotient is TimeRatio, not Ratio.
        Result.TimeRatio = Result.Ratio;
        BaselineTimes = std::move(*BaselineScaled);
        CandidateTimes = std::move(*CandidateScaled);
        Result.Ratio = Median(CandidateTimes) / Median(BaselineTimes);
      }
    }
  }
  const std::size_t Fewest = std::min(BaselineTimes.size(), CandidateTimes.size());
  // The smaller side decides. ValidateOptions has made sure that MinSamples is at least 2, so the
  // cast cannot wrap and an empty side always ends here.
  if (Fewest < static_cast<std::size_t>(Options.MinSamples)) {
    Result.Verdict = TVerdict::TooFewSamples;
    Result.Note = Number(int64_t{Result.BaselineSamples}) + " and " +
                  Number(int64_t{Result.CandidateSamples}) + " samples; " +
                  Number(int64_t{Options.MinSamples}) + " needed on each side";
    return Result;
  }

  TRatioInterval Interval;
  if (SameInputs(Baseline, Candidate)) {
    Result.Test = TCompareTest::PairedBootstrap;
    Interval = PairedBootstrapRatio(BaselineTimes, CandidateTimes, Options.Confidence,
                                    BoundedResamples(Options.BootstrapResamples, Fewest),
                                    Options.BootstrapSeed);
    // Significant asks only whether the interval excludes 1, while the verdict also asks how large
    // the change is. An interval of 1.01 to 1.02 is significant, yet at a margin of 3% it is
    // equivalent.
    Result.Significant = Interval.Low > 1 || Interval.High < 1;
  } else {
    // With different inputs there are no pairs to draw, so the two lists are compared as
    // independent samples. Significance comes from the rank test, at 0.95 confidence a p-value
    // below 0.05, and the verdict from the Hodges-Lehmann interval.
    Result.Test = TCompareTest::MannWhitney;
    const TMannWhitney Test = MannWhitneyU(BaselineTimes, CandidateTimes);
    Result.U = Test.U;
    Result.PValue = Test.PValue;
    Result.Significant = Test.PValue < 1 - Options.Confidence;
    Interval = HodgesLehmannRatio(BaselineTimes, CandidateTimes, Options.Confidence);
  }
  Result.Low = Interval.Low;
  Result.High = Interval.High;
  Result.Verdict = JudgeInterval(Interval.Low, Interval.High, Options.MarginPercent);
  return Result;
}

}  // namespace

namespace {

// A plan's difference: its field and its English words.
using TPlanChange = std::pair<TPlanField, std::string>;

// The one source for PlanDifferences and ChangedPlanFields, so entry i of one describes the same
// change as entry i of the other. Settings are compared by their printed text, which means a
// setting has to print differently to be reported.
std::vector<TPlanChange> PlanChanges(const TRunResult& Baseline, const TRunResult& Candidate) {
  std::vector<TPlanChange> Differences;
  const auto Note = [&Differences](TPlanField Field, const std::string& What,
                                   const std::string& Before, const std::string& After) {
    if (Before != After) {
      Differences.emplace_back(Field, What + ": " + Before + " -> " + After);
    }
  };
  const auto Text = [](const std::string& Item) { return Item; };
  const auto Size = [](int32_t Item) { return Number(int64_t{Item}); };
  const TPlan& B = Baseline.Plan;
  const TPlan& C = Candidate.Plan;
  // This is the seed held by the run itself; the plan's own may be unset.
  Note(TPlanField::Seed, "seed", Number(Baseline.Seed), Number(Candidate.Seed));
  Note(TPlanField::Methods, "methods", Join(B.Methods, Text), Join(C.Methods, Text));
  Note(TPlanField::Patterns, "patterns", Join(B.Patterns, Text), Join(C.Patterns, Text));
  Note(TPlanField::Sizes, "sizes", Join(B.Sizes, Size), Join(C.Sizes, Size));
  // Data files are compared by value but described by length, as the values could run to
  // thousands. Two different files of 1000 values read "1000 values -> 1000 values, not equal".
  if (B.DataFile != C.DataFile) {
    Differences.emplace_back(TPlanField::DataFile,
                             "data file: " + Number(static_cast<uint64_t>(B.DataFile.size())) +
                                 " values -> " + Number(static_cast<uint64_t>(C.DataFile.size())) +
                                 " values" +
                                 (B.DataFile.size() == C.DataFile.size() ? ", not equal" : ""));
  }
  const auto Budget = [](const std::optional<double>& Seconds) {
    return Seconds ? Number(*Seconds) + " s" : std::string("none");
  };
  Note(TPlanField::PrecisionPercent, "precision target", Number(B.Policy.PrecisionPercent) + "%",
       Number(C.Policy.PrecisionPercent) + "%");
  Note(TPlanField::BudgetSeconds, "budget", Budget(B.Policy.BudgetSeconds),
       Budget(C.Policy.BudgetSeconds));
  Note(TPlanField::MinSamples, "minimum samples", Number(int64_t{B.Policy.MinSamples}),
       Number(int64_t{C.Policy.MinSamples}));
  Note(TPlanField::MaxSamples, "maximum samples", Number(int64_t{B.Policy.MaxSamples}),
       Number(int64_t{C.Policy.MaxSamples}));
  const auto OnOff = [](bool On) { return std::string(On ? "on" : "off"); };
  Note(TPlanField::CountOperations, "operation counts", OnOff(B.Policy.CountOperations),
       OnOff(C.Policy.CountOperations));
  const auto Stopped = [](bool Partial) {
    return std::string(Partial ? "stopped early" : "complete");
  };
  // Not a setting of the plan, but a run stopped early may lack cells or samples that its plan
  // asks for.
  Note(TPlanField::Partial, "run", Stopped(Baseline.Partial), Stopped(Candidate.Partial));
  return Differences;
}

struct TRunFact {
  TRunField Field;
  const char* What;  // as RunDifferences words it
};

}  // namespace

std::vector<std::string> PlanDifferences(const TRunResult& Baseline, const TRunResult& Candidate) {
  std::vector<std::string> Differences;
  // The changes belong to a temporary that lives until the loop ends, so their texts can be moved
  // out instead of copied.
  for (TPlanChange& Change : PlanChanges(Baseline, Candidate))
    Differences.push_back(std::move(Change.second));
  return Differences;
}

std::vector<TPlanField> ChangedPlanFields(const TRunResult& Baseline, const TRunResult& Candidate) {
  std::vector<TPlanField> Fields;
  for (const TPlanChange& Change : PlanChanges(Baseline, Candidate))
    Fields.push_back(Change.first);
  return Fields;
}

// Carries the raw values of each side and no wording, so a caller can phrase them itself;
// RunDifferences adds the English.
std::vector<TRunDifference> RunDifferenceList(const TRunResult& Baseline,
                                              const TRunResult& Candidate) {
  std::vector<TRunDifference> Differences;
  const auto Note = [&Differences](TRunField Field, const std::string& Before,
                                   const std::string& After) {
    if (Before != After) {
      Differences.push_back({Field, Before, After});
    }
  };
  const TMachine& A = Baseline.Machine;
  const TMachine& B = Candidate.Machine;
  Note(TRunField::CpuModel, A.CpuModel, B.CpuModel);
  Note(TRunField::LogicalCpus, Number(int64_t{A.LogicalCpus}), Number(int64_t{B.LogicalCpus}));
  Note(TRunField::Kernel, A.Kernel, B.Kernel);
  Note(TRunField::Governor, A.Governor, B.Governor);
  Note(TRunField::Version, Baseline.Build.Version, Candidate.Build.Version);
  Note(TRunField::Commit, Baseline.Build.Commit, Candidate.Build.Commit);
  Note(TRunField::Compiler, Baseline.Build.Compiler, Candidate.Build.Compiler);
  Note(TRunField::BuildType, Baseline.Build.BuildType, Candidate.Build.BuildType);
  Note(TRunField::Flags, Baseline.Build.Flags, Candidate.Build.Flags);
  Note(TRunField::Sanitizers, Baseline.Build.Sanitizers, Candidate.Build.Sanitizers);
  return Differences;
}

std::vector<std::string> RunDifferences(const TRunResult& Baseline, const TRunResult& Candidate) {
  // The table supplies wording only, and the order of the output is that of RunDifferenceList. A
  // field noted there without a row here would be dropped silently, so the two must be extended
  // together.
  static const TRunFact Facts[] = {
      {TRunField::CpuModel, "CPU"},
      {TRunField::LogicalCpus, "logical CPUs"},
      {TRunField::Kernel, "kernel"},
      {TRunField::Governor, "governor"},
      {TRunField::Version, "program version"},
      {TRunField::Commit, "commit"},
      {TRunField::Compiler, "compiler"},
      {TRunField::BuildType, "build type"},
      {TRunField::Flags, "flags"},
      {TRunField::Sanitizers, "sanitizers"},
  };
  std::vector<std::string> Differences;
  for (const TRunDifference& Difference : RunDifferenceList(Baseline, Candidate)) {
    for (const TRunFact& Fact : Facts) {
      if (Fact.Field == Difference.Field)
        Differences.push_back(std::string(Fact.What) + " differs: \"" + Difference.Before +
                              "\" -> \"" + Difference.After + "\"");
    }
  }
  return Differences;
}

namespace {

// The size of a change in percent, without its direction: 200 to 210 and 200 to 190 both give 5.
// Equal values are handled first so that zero to zero is no change, and any other step from zero
// is infinite and passes every threshold.
double Changed(double Before, double After) {
  if (Before == After)
    return 0;
  return Before == 0 ? INFINITY : std::abs(After / Before - 1) * 100;
}

TEventComparison CompareEvents(const TMachineEvents& Baseline, const TMachineEvents& Candidate) {
  TEventComparison Result{Baseline, Candidate, {}};
  // The index serves both as the TEvent value and as the position in EventCatalogue, so the
  // catalogue has to follow the enumeration's order.
  for (std::size_t i = 0; i < kEventCount; ++i) {
    const TEvent Event = static_cast<TEvent>(i);
    if (Changed(Baseline.PerSort(Event), Candidate.PerSort(Event)) >= kEventChangePercent)
      Result.Changed.emplace_back(EventCatalogue()[i].Key);
  }
  // The estimate is computed from the events and has no catalogue entry, so its key is added by
  // hand after theirs.
  if (Changed(EstimatedCycles(Baseline), EstimatedCycles(Candidate)) >= kEventChangePercent)
    Result.Changed.emplace_back("cycles_estimate");
  return Result;
}

// Each method's widest two levels (High / Low) among both runs' cells.
std::map<std::string, double> TwoSpeedMethods(const TRunResult& Baseline,
                                              const TRunResult& Candidate) {
  // Cells of every pattern and size are pooled under their method, so two speeds seen in one cell
  // apply to the method's other cells too. Levels of 100 and 130 count as 1.3.
  std::map<std::string, double> Widest;
  for (const TRunResult* Run : {&Baseline, &Candidate}) {
    for (const TCell& Cell : Run->Cells) {
      // A record is anybody's file: levels that are no two levels count for nothing.
      if (Cell.TwoLevels && Cell.TwoLevels->Low > 0 && Cell.TwoLevels->High > Cell.TwoLevels->Low &&
          std::isfinite(Cell.TwoLevels->High)) {
        // A method met for the first time starts at 0, which the maximum replaces at once because
        // the ratio is above 1.
        double& Ratio = Widest[Cell.Method];
        Ratio = std::max(Ratio, Cell.TwoLevels->High / Cell.TwoLevels->Low);
      }
    }
  }
  return Widest;
}

// The ratio's interval lies within the routine's two speeds either way,
// widened by the margin.
bool WithinTwoSpeeds(const TCellComparison& Cell, double Speeds, double MarginPercent) {
  // For speeds 1.3 apart and a margin of 3%, Reach is 1.339, so an interval between about 0.747
  // and 1.339 lies within them. The lower bound is a reciprocal because a ratio may fall by the
  // same factor as it may rise.
  const double Reach = Speeds * (1 + MarginPercent / 100);
  return Cell.Low && Cell.High && *Cell.Low >= 1 / Reach && *Cell.High <= Reach;
}

}  // namespace

// Gives candidate over baseline for an event metric, and nothing for the time metric, for a cell
// without compared events or for a baseline count that is not positive.
std::optional<double> EventRatio(const TCellComparison& Cell, TCompareMetric Metric) {
  if (!Cell.Events || Metric == TCompareMetric::Time)
    return std::nullopt;
  const auto Figure = [&](const TMachineEvents& Events) {
    return Metric == TCompareMetric::Instructions ? Events.PerSort(TEvent::Instructions)
                                                  : EstimatedCycles(Events);
  };
  const double Before = Figure(Cell.Events->Baseline);
  if (!(Before > 0))
    return std::nullopt;
  return Figure(Cell.Events->Candidate) / Before;
}

TComparison CompareRuns(const TRunResult& Baseline, const TRunResult& Candidate,
                        const TCompareOptions& Options) {
  // Everything that can make the input unusable is checked before any cell is compared. The two
  // indexes also refuse bad batches and duplicate cells, so later steps can rely on one cell per
  // key.
  ValidateOptions(Options);
  const std::map<TCellKey, std::size_t> BaselineIndex = IndexCells(Baseline, "baseline", false);
  const std::map<TCellKey, std::size_t> CandidateIndex = IndexCells(Candidate, "candidate", true);
  TComparison Comparison;
  Comparison.Options = Options;
  Comparison.PlanDifferences = PlanDifferences(Baseline, Candidate);
  Comparison.Machine = CompareMachines(Baseline, Candidate);
  // One core's clock that moved: another CPU differs in more than its
  // clock, and its state probe does not speak for the sorts.
  const TMachineComparison& Machine = Comparison.Machine;
  const bool OneClock = Options.AtOneClock && Machine.ClockPercent &&
                        std::abs(*Machine.ClockPercent) >= kClockShiftPercent &&
                        Machine.BaselineCpu == Machine.CandidateCpu;
  // The result follows the baseline's order, and cells found only in the candidate come after in
  // their own order.
  for (const TCell& Cell : Baseline.Cells) {
    const auto Match = CandidateIndex.find(KeyOf(Cell));
    Comparison.Cells.push_back(
        Match == CandidateIndex.end()
            ? OneSided(Cell, TVerdict::BaselineOnly)
            : CompareCells(Cell, Candidate.Cells[Match->second], Options, OneClock));
  }
  for (const TCell& Cell : Candidate.Cells) {
    if (!BaselineIndex.contains(KeyOf(Cell))) {
      Comparison.Cells.push_back(OneSided(Cell, TVerdict::CandidateOnly));
    }
  }
  // A machine that moved, as a whole, by more than the margin would decide
  // verdicts about the code by itself.
  if (Comparison.Machine.SlowdownPercent &&
      std::abs(*Comparison.Machine.SlowdownPercent) > Options.MarginPercent)
    Comparison.Machine.Differed = true;
  // A verdict on the code needs the same machine under both runs, and a
  // change larger than the routine's own two speeds.
  const std::map<std::string, double> TwoSpeeds = TwoSpeedMethods(Baseline, Candidate);
  // Runs after all cells are compared because its causes are taken from the runs as a whole. The
  // causes form a chain, so the first that applies is the one reported, from the machine as a
  // whole down to the routine's two speeds.
  for (TCellComparison& Cell : Comparison.Cells) {
    const auto InBaseline = BaselineIndex.find({Cell.Method, Cell.Pattern, Cell.N});
    const auto InCandidate = CandidateIndex.find({Cell.Method, Cell.Pattern, Cell.N});
    if (InBaseline == BaselineIndex.end() || InCandidate == CandidateIndex.end())
      continue;  // in one record only: no verdict to withhold
    const TCell& BaselineCell = Baseline.Cells[InBaseline->second];
    const TCell& CandidateCell = Candidate.Cells[InCandidate->second];
    // The state shift and the two speeds are recorded for every matched cell, even when its
    // verdict needs no withholding.
    Cell.StatePercent = StateShiftPercent(BaselineCell, CandidateCell,
                                          static_cast<std::size_t>(Options.MinSamples));
    if (const auto Speeds = TwoSpeeds.find(Cell.Method); Speeds != TwoSpeeds.end())
      Cell.TwoSpeeds = Speeds->second;
    // Only a claim of change can be withheld; equivalent, inconclusive and the verdicts without an
    // interval stay as they are.
    if (Cell.Verdict != TVerdict::Faster && Cell.Verdict != TVerdict::Slower)
      continue;
    const char* Said = Cell.Verdict == TVerdict::Faster ? "faster" : "slower";
    const TVerdict IntervalSaid = Cell.Verdict;
    if (Comparison.Machine.Differed) {
      Cell.Shift = TMachineShift::BetweenRuns;
      char Percent[32];
      // The sign is kept, so 12.4 prints as "+12%", meaning the candidate's machine was slower.
      std::snprintf(Percent, sizeof Percent, "%+.0f%%", *Comparison.Machine.SlowdownPercent);
      Cell.Note = std::string(Said) + " by its interval, but the machine's speed differed by " +
                  Percent + " in the candidate";
    } else if (BaselineCell.MachineChanged || CandidateCell.MachineChanged) {
      // When the machine changed during both cells the baseline is named. The note makes the same
      // choice, so Shift and Note agree.
      Cell.Shift =
          BaselineCell.MachineChanged ? TMachineShift::InBaseline : TMachineShift::InCandidate;
      Cell.Note = std::string(Said) + " by its interval, but the machine changed while it was " +
                  "measured in " + (BaselineCell.MachineChanged ? "the baseline" : "the candidate");
    } else if (Cell.StatePercent && std::abs(*Cell.StatePercent) > kStateShiftPercent) {
      // The speed probes, a second apart, can agree while the machine ran
      // at another speed whenever this cell was measured.
      Cell.Shift = TMachineShift::AtCell;
      char Percent[32];
      std::snprintf(Percent, sizeof Percent, "%+.0f%%", *Cell.StatePercent);
      Cell.Note = std::string(Said) + " by its interval, but the machine's speed at its samples " +
                  "differed by " + Percent + " in the candidate (the state probe before each)";
    } else if (Cell.TwoSpeeds && WithinTwoSpeeds(Cell, *Cell.TwoSpeeds, Options.MarginPercent)) {
      // Which speed a process runs the routine at is the processor's
      // doing, decided as the process starts: a record whose few processes
      // all drew the slow one reads that much slower with the same code.
      Cell.Shift = TMachineShift::TwoSpeeds;
      char Speeds[32];
      std::snprintf(Speeds, sizeof Speeds, "%.2fx", *Cell.TwoSpeeds);
      Cell.Note = std::string(Said) + " by its interval, but the processes ran " + Cell.Method +
                  " at two speeds up to " + Speeds + " apart, and the change lies within them";
    } else {
      // No cause applies, so the verdict stands. The lines below are reached only from a branch
      // that has set Shift and Note.
      continue;
    }
    // What the interval said is kept beside the withheld verdict, so a reader can still see the
    // direction.
    Cell.IntervalSaid = IntervalSaid;
    Cell.Verdict = TVerdict::Withheld;
  }
  // Counts from simulators that differ in version or cache setup are not comparable, so no cell
  // gets events and the difference is described instead. Verdicts are already final here, since
  // event counts play no part in them.
  if (Baseline.Simulator && Candidate.Simulator && *Baseline.Simulator != *Candidate.Simulator) {
    const TEventSimulator& A = *Baseline.Simulator;
    const TEventSimulator& B = *Candidate.Simulator;
    Comparison.SimulatorDifference = A.Version + " (I1 " + A.I1 + ", D1 " + A.D1 + ", LL " + A.LL +
                                     ") -> " + B.Version + " (I1 " + B.I1 + ", D1 " + B.D1 +
                                     ", LL " + B.LL + ")";
  } else {
    for (TCellComparison& Cell : Comparison.Cells) {
      const auto A = BaselineIndex.find({Cell.Method, Cell.Pattern, Cell.N});
      const auto B = CandidateIndex.find({Cell.Method, Cell.Pattern, Cell.N});
      if (A == BaselineIndex.end() || B == CandidateIndex.end())
        continue;
      const std::optional<TMachineEvents>& Before = Baseline.Cells[A->second].Events;
      const std::optional<TMachineEvents>& After = Candidate.Cells[B->second].Events;
      // Averages over other numbers of inputs are over other inputs.
      if (Before && After && Before->Inputs == After->Inputs)
        Cell.Events = CompareEvents(*Before, *After);
    }
  }
  return Comparison;
}

// Percentages stay unset unless both runs supply the figures, so a missing probe is never read as
// no change. The clock's shift is worked out apart from the speed probes, and a run without those
// can still have one.
TMachineComparison CompareMachines(const TRunResult& Baseline, const TRunResult& Candidate) {
  TMachineComparison Machine;
  Machine.BaselineProbed = Baseline.Probes.has_value();
  Machine.CandidateProbed = Candidate.Probes.has_value();
  if (Baseline.Probes)
    Machine.BaselineCpu = Baseline.Probes->Cpu;
  if (Candidate.Probes)
    Machine.CandidateCpu = Candidate.Probes->Cpu;
  const std::optional<TProbeTimes> A =
      Baseline.Probes ? MedianProbeTimes(Baseline.Probes->Samples) : std::nullopt;
  const std::optional<TProbeTimes> B =
      Candidate.Probes ? MedianProbeTimes(Candidate.Probes->Samples) : std::nullopt;
  if (A && B) {
    Machine.SlowdownPercent = ProbeSlowdownPercent(*A, *B);
    Machine.Differed = !ProbesAgree(*A, *B);
  }
  const std::optional<double> StateA = RunStateNs(Baseline);
  const std::optional<double> StateB = RunStateNs(Candidate);
  // Positive means the candidate's state probe took longer: 50 ns against 55 ns gives 10.
  if (StateA && StateB)
    Machine.ClockPercent = (*StateB / *StateA - 1) * 100;
  return Machine;
}

// At a margin of 3%, 1.04 to 1.08 is slower, 0.90 to 0.95 faster, 0.98 to 1.02 equivalent, and
// 1.01 to 1.05 inconclusive because it crosses the margin. An end exactly on the margin counts as
// inside it.
TVerdict JudgeInterval(double Low, double High, double MarginPercent) {
  const double Margin = MarginPercent / 100;
  if (Low > 1 + Margin) {
    return TVerdict::Slower;
  }
  if (High < 1 - Margin) {
    return TVerdict::Faster;
  }
  if (Low >= 1 - Margin && High <= 1 + Margin) {
    return TVerdict::Equivalent;
  }
  return TVerdict::Inconclusive;
}

// The pointers lead into Comparison.Cells, so the comparison must outlive the list and keep its
// cells unchanged.
std::vector<const TCellComparison*> SlowerThan(const TComparison& Comparison, double Percent,
                                               TCompareMetric Metric) {
  if (!std::isfinite(Percent) || Percent < 0) {
    throw ECompareError("the slowdown threshold must be a percentage of 0 or more, not " +
                        Number(Percent));
  }
  const double Threshold = 1 + Percent / 100;
  std::vector<const TCellComparison*> Slower;
  // An event ratio has to reach kEventChangePercent even when the caller asks for less, so a
  // threshold of 0 does not list every tiny difference in counts.
  const double EventThreshold = std::max(Threshold, 1 + kEventChangePercent / 100);
  for (const TCellComparison& Cell : Comparison.Cells) {
    if (Metric == TCompareMetric::Time) {
      // The interval's low end must pass the threshold, not just the ratio: at 5%, a ratio of 1.08
      // with an interval from 1.04 is left out. Withheld cells no longer have the verdict Slower
      // and so do not count, and a threshold below the margin adds nothing.
      if (Cell.Verdict == TVerdict::Slower && Cell.Low && *Cell.Low > Threshold)
        Slower.push_back(&Cell);
    } else if (const std::optional<double> Ratio = EventRatio(Cell, Metric);
               Ratio && *Ratio >= EventThreshold && *Ratio > Threshold) {
      Slower.push_back(&Cell);
    }
  }
  return Slower;
}

// Leaves the metric at SlowerThan's default and passes on its exception for a negative or
// non-finite percentage.
bool AnySlowerThan(const TComparison& Comparison, double Percent) {
  return !SlowerThan(Comparison, Percent).empty();
}

}  // namespace sortbench::lab
