// Two lab runs side by side, cell by cell, as plain data: what
// lab/analysis/Compare.h finds and the front ends and CSV only format.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lab/record/MachineEvents.h"

namespace sortbench::lab {

// A comparison that cannot be made: options out of range, samples a test
// cannot take, or a record holding the same cell twice. A record's fault
// is told as data too, for a front end that words it itself.
class ECompareError : public std::invalid_argument {
 public:
  enum class TProblem {
    Other,      // options out of range, samples a test cannot take
    CellTwice,  // Items: the cell's method, pattern and N
    NoBatch,    // Items: the cell's method, pattern, N and its batch (below 1)
  };
  using std::invalid_argument::invalid_argument;
  ECompareError(TProblem Problem, bool InCandidate, std::vector<std::string> Items,
                const std::string& Message)
      : std::invalid_argument(Message),
        FProblem(Problem),
        FInCandidate(InCandidate),
        FItems(std::move(Items)) {}
  TProblem Problem() const { return FProblem; }
  // The record at fault: the candidate, else the baseline.
  bool InCandidate() const { return FInCandidate; }
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  TProblem FProblem = TProblem::Other;
  bool FInCandidate = false;
  std::vector<std::string> FItems;
};

// An interval of a ratio of two times, as a comparison gives it.
struct TRatioInterval {
  double Low = 0;
  double High = 0;
};

struct TCompareOptions {
  // A cell is Equivalent when its interval lies inside [1 - m, 1 + m], with
  // m = MarginPercent / 100; Faster or Slower when wholly outside it.
  double MarginPercent = 5.0;
  double Confidence = 0.95;  // of the interval; 1 - Confidence is the test's level
  int32_t BootstrapResamples = 10'000;
  uint64_t BootstrapSeed = 0x5eed'c0de'2024'0001;  // every cell draws from this seed
  // Below this many samples on either side a median's interval means
  // little: the bootstrap has too few distinct resamples, and U too few ranks.
  int32_t MinSamples = 9;
  // When the core's clock moved between the runs (TMachineComparison::
  // ClockPercent beyond lab/analysis/MachineSpeed.h's kClockShiftPercent)
  // and both measured on the same CPU, judge each sample's time over the
  // state probe timed just before it, where both sides timed one before
  // every sample: the probe is a loop bound by that clock alone.
  bool AtOneClock = true;
};

enum class TVerdict {
  Faster,         // interval wholly below 1 - margin
  Slower,         // interval wholly above 1 + margin
  Equivalent,     // interval wholly inside the margin
  Inconclusive,   // interval crosses a bound of the margin
  TooFewSamples,  // too few samples to judge
  NotComparable,  // skipped, partial, or a sample of zero time: see Note
  BaselineOnly,   // the cell is in the baseline record only
  CandidateOnly,  // the cell is in the candidate record only
  // Faster or slower by its interval, but the machine differed: the runs'
  // speed probes disagreed, the cell was measured while the machine
  // changed, or the routine's two speeds explain the change (Note says
  // which and what the interval said).
  Withheld,
};

enum class TCompareTest {
  None,             // no interval was computed
  PairedBootstrap,  // same inputs: paired resampling
  MannWhitney,      // different inputs: U test and Hodges-Lehmann interval
};

// Why one side of a cell pair could not be compared.
enum class TUncomparable { None, Fault, Skipped, Partial };

// Where the machine differed under a verdict that was withheld: between
// the two runs (their speed probes), while the cell was measured in one,
// at the cell itself (its samples' state probes; StatePercent), or in the
// routine: its processes ran it at two speeds and the change lies within
// them (TwoSpeeds).
enum class TMachineShift { None, BetweenRuns, InBaseline, InCandidate, AtCell, TwoSpeeds };

// A change of a machine event this large is reported: the simulator's
// counts repeat exactly, so anything beyond rounding is the code's doing.
inline constexpr double kEventChangePercent = 0.5;

// A cell's machine events in both runs (valgrind's simulator), per sort.
// Exact on both sides: ratios without intervals.
struct TEventComparison {
  TMachineEvents Baseline;
  TMachineEvents Candidate;
  // Events (record names) whose per-sort figure changed by
  // kEventChangePercent or more, the cycle estimate as "cycles_estimate".
  std::vector<std::string> Changed;
};

// What --fail-if-slower judges.
enum class TCompareMetric { Time, Instructions, CyclesEstimate };

struct TCellComparison {
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
  TVerdict Verdict = TVerdict::NotComparable;
  TCompareTest Test = TCompareTest::None;
  int32_t BaselineSamples = 0;
  int32_t CandidateSamples = 0;
  double BaselineMedian = 0;  // ns per sort, over every sample
  double CandidateMedian = 0;
  // CandidateMedian / BaselineMedian; when AtOneClock, the same of the
  // times over their state probes (TCompareOptions::AtOneClock).
  std::optional<double> Ratio;
  std::optional<double> Low;  // the interval of the ratio
  std::optional<double> High;
  bool AtOneClock = false;
  // CandidateMedian / BaselineMedian, the times alone, when AtOneClock.
  std::optional<double> TimeRatio;
  std::optional<double> U;       // Mann-Whitney only: of the candidate
  std::optional<double> PValue;  // Mann-Whitney only
  // The interval excludes 1 (paired), or P < 1 - Confidence (Mann-Whitney).
  // Not a verdict: a 1% change can be significant and still Equivalent.
  bool Significant = false;
  std::string Note;  // why a cell was not compared, in English
  // What Note says, as data for a front end to word: each side's reason
  // and a sample of zero time (NotComparable), what the interval said
  // (Faster or Slower) and where the machine differed (Withheld).
  // TooFewSamples needs none: the sample counts and Options say it.
  TUncomparable BaselineReason = TUncomparable::None;
  TUncomparable CandidateReason = TUncomparable::None;
  bool ZeroTime = false;
  TVerdict IntervalSaid = TVerdict::Inconclusive;
  TMachineShift Shift = TMachineShift::None;
  // How much slower the machine ran at this cell in the candidate by the
  // state probes timed before its samples (the medians' ratio; negative:
  // faster), when both sides have them.
  std::optional<double> StatePercent;
  // The processor may run one routine at one of two speeds for a whole
  // process, whichever it fell into at the start: the widest High / Low of
  // the method's cells that gave two levels in either run, when any did.
  std::optional<double> TwoSpeeds;
  // Both runs counted the cell's machine events with the same simulator.
  std::optional<TEventComparison> Events;
};

// Withheld because the routine's own two speeds explain the change.
inline bool WithheldForTwoSpeeds(const TCellComparison& Cell) {
  return Cell.Verdict == TVerdict::Withheld && Cell.Shift == TMachineShift::TwoSpeeds;
}

// The two runs' machines as their speed probes saw them.
struct TMachineComparison {
  bool BaselineProbed = false;  // the record has probes (version 2 and later)
  bool CandidateProbed = false;
  // How much slower the candidate's machine ran (the probes' medians'
  // geometric mean; negative: faster), when both were probed.
  std::optional<double> SlowdownPercent;
  // A probe's medians differ beyond its threshold, or all of them together
  // by more than the equivalence margin: no cell is called faster or slower.
  bool Differed = false;
  int BaselineCpu = -1;  // the CPU each run measured on; -1: unknown
  int CandidateCpu = -1;
  // How much slower the core's clock ran in the candidate by the two runs'
  // state probes (lab/analysis/MachineSpeed.h: RunStateNs), when both
  // timed them.
  std::optional<double> ClockPercent;
};

struct TComparison {
  TCompareOptions Options;
  TMachineComparison Machine;
  // Baseline order, then the candidate's cells that the baseline lacks.
  std::vector<TCellComparison> Cells;
  // "seed: 1 -> 2", "sizes: 10, 100 -> 10, 1000", ...: empty when the two
  // runs followed the same plan.
  std::vector<std::string> PlanDifferences;
  // The two runs' simulators differ (version or cache geometry): their
  // machine events are not compared. Empty when they agree or either run
  // counted none.
  std::string SimulatorDifference;
};

}  // namespace sortbench::lab
