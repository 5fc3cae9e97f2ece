// What a lab run found: plain data, filled by the runner and only formatted
// by the front ends. Times are nanoseconds per sort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lab/plan/Methods.h"
#include "lab/plan/Plan.h"
#include "lab/record/BuildInfo.h"
#include "lab/record/Comparison.h"
#include "lab/record/MachineEvents.h"

namespace sortbench::lab {

// One sample: Batch sorts of Batch different inputs under one pair of clock
// readings.
struct TSample {
  int64_t BatchNanoseconds = 0;  // wall time of the whole batch
  int64_t CpuNanoseconds = 0;    // the measuring thread's CPU time over it
  int64_t InvoluntarySwitches = 0;
  bool Preempted = false;      // the thread was switched out during it
  uint64_t InputChecksum = 0;  // of the batch's inputs, in order
  // When it was taken: the run sweeps its plan in passes, a few samples of
  // each cell per pass; Repetition names the inputs (the same repetition of
  // two methods of one (pattern, N) sorted the same inputs).
  int32_t Pass = 0;
  int32_t Process = 0;  // which of the run's worker processes, from 0
  int64_t Repetition = 0;
  double AtSeconds = 0;  // its start, since the run's start
  // The state probe timed just before it (lab/measure/Probes.h), ns; 0: not
  // timed. The machine's speed moves faster than the speed probes are timed.
  double StateNs = 0;
};

struct TStatistics {
  int32_t Count = 0;  // samples these figures are over
  double Median = 0;  // ns per sort
  double Minimum = 0;
  double Mean = 0;
  double Mad = 0;         // median absolute deviation, ns
  double ErrPercent = 0;  // median absolute percentage error from the median
  bool Unstable = false;  // ErrPercent above kUnstablePercent
};

inline constexpr double kUnstablePercent = 5.0;

// How a count relation came out: exact, within bounds, or no formula.
enum class TCheckKind { None, Exact, Bounds };

struct TCountCheck {
  std::string Quantity;  // "comparisons", "stores", "pending ranges"
  TCheckKind Kind = TCheckKind::None;
  bool Passed = true;
  int64_t Measured = 0;
  int64_t Low = 0;  // the exact value when Kind is Exact
  int64_t High = 0;
  std::string Formula;  // "n(n-1)/2", "inversions + High", ...
};

struct TCellCounts {
  TOperationCounts Counts;
  int64_t Inversions = 0;  // of the counted input
  std::vector<TCountCheck> Checks;
  bool AllPassed() const {
    for (const TCountCheck& Check : Checks) {
      if (!Check.Passed)
        return false;
    }
    return true;
  }
};

enum class TCellStatus {
  Measured,    // every sample it asked for
  FewSamples,  // fewer than the plan's minimum: its share of the budget allowed no more
  Skipped,     // not one sample fitted its share: see PredictedSeconds
  Partial,     // the run was stopped before the cell finished
};

// What a plugin's routine did wrong. A cell with a fault holds no samples
// and no counts (its status is skipped, with no prediction): the routine's
// times are not wanted once it has shown it does not sort.
enum class TFaultKind {
  Crash,        // ended the process it ran in: a signal, an exit, an exception
  Hang,         // still running at its time limit (lab/plugins/PluginTrial.h)
  WrongResult,  // an output that is not its input sorted
};

struct TFault {
  std::string Method;  // the plugin's method Id
  std::string Where;   // "random/1000": the pattern and N it showed in; "stability"
  TFaultKind Kind = TFaultKind::Crash;
  std::string Detail;     // "signal 11 (Segmentation fault)", "element 3 is 7, ..."
  std::string InputFile;  // the data file holding the input that showed it; empty if none

  friend bool operator==(const TFault&, const TFault&) = default;
};

// The 95% interval of a cell's median, ns per sort, and the smallest change
// of it that another run of the same precision could tell from noise.
struct TMedianInterval {
  double Low = 0;
  double High = 0;
  double DetectablePercent = 0;
};

// The two levels of a cell whose passes disagree: each level's median, ns
// per sort, and how many passes gave it.
struct TTwoLevels {
  double Low = 0;
  double High = 0;
  int32_t LowPasses = 0;
  int32_t HighPasses = 0;
};

// A cell's time over the baseline method's on the same inputs: the ratio of
// medians, its interval from samples paired by repetition, and a verdict
// by the comparison's margin.
struct TBaselineRatio {
  std::string Baseline;  // the baseline's cell method name
  int32_t Pairs = 0;
  double Ratio = 0;
  std::optional<double> Low;  // none with too few pairs
  std::optional<double> High;
  TVerdict Verdict = TVerdict::TooFewSamples;
};

struct TCell {
  std::string Method;    // the method's Id, "#2" appended for its second entry
  std::string MethodId;  // the Id alone
  std::string Pattern;
  int32_t N = 0;
  TCellStatus Status = TCellStatus::Measured;
  double PredictedSeconds = 0;  // of one sample, when skipped
  int32_t Batch = 1;            // sorts per sample
  std::vector<TSample> Samples;
  TStatistics Stats;        // over every sample
  TStatistics Undisturbed;  // over the samples that were not preempted
  int32_t PreemptedSamples = 0;
  std::optional<TCellCounts> Counts;  // none: left uncounted
  std::string CountsNote;             // why it was left uncounted
  int64_t SortNanoseconds = 0;        // inside the timed intervals
  int64_t EngineNanoseconds = 0;      // its copies, checks and share of the inputs' making
  // The plugin's fault: found in this cell, or in an earlier one of the same
  // plugin (Fault->Where says which), after which its cells are not run.
  std::optional<TFault> Fault;
  // When it was measured, in seconds since the run's start, and whether the
  // speed probes saw the machine change meanwhile.
  double FromSeconds = 0;
  double ToSeconds = 0;
  bool MachineChanged = false;
  // Where the median lies, what varies between passes included
  // (lab/analysis/Spread.h); none before the run's end and for a cell of
  // too few samples.
  std::optional<TMedianInterval> Interval;
  // The passes' medians fell into two levels: the machine or the process
  // was in one of two states, and the median is between them.
  std::optional<TTwoLevels> TwoLevels;
  // Against the plan's baseline method at the same (pattern, N)
  // (lab/analysis/Baseline.h); none in the baseline's own cells.
  std::optional<TBaselineRatio> VsBaseline;
  // Under the simulator, when the plan asks (lab/record/MachineEvents.h);
  // none: not counted, EventsNote says why.
  std::optional<TMachineEvents> Events;
  std::string EventsNote;
};

// "method/pattern/N": how records and replays name a cell.
inline std::string CellKey(const std::string& Method, const std::string& Pattern, int32_t N) {
  return Method + "/" + Pattern + "/" + std::to_string(N);
}

// The same cell of a plan: method entry, pattern and N.
inline bool SameCell(const TCell& A, const TCell& B) {
  return A.Method == B.Method && A.Pattern == B.Pattern && A.N == B.N;
}

struct TGrowthFit {
  std::string Method;
  std::string Pattern;
  int32_t Points = 0;      // sizes the fit is over (one sort >= 10 us)
  double Exponent = 0;     // b of time = a N^b, least squares on log-log
  double Coefficient = 0;  // a, ns
  double RSquared = 0;
  std::string BestClass;         // "1", "N", "N log N", "N^2", from the times
  double BestClassRmsError = 0;  // relative RMS error of the best class
  // Exponent's 95% interval is Exponent ± this (Student's t over Points - 2
  // degrees of freedom); 0 with fewer than three points.
  double ExponentHalfWidth = 0;
  // From the exact counts, where the method was counted at two sizes or
  // more (empty elsewhere): the class of its comparisons, of its stores into
  // the array, and the larger of the two, the class of its work.
  std::string ComparisonsClass;
  std::string StoresClass;
  std::string CountClass;
  struct TSlope {
    int32_t FromN = 0;
    int32_t ToN = 0;
    double Exponent = 0;
  };
  std::vector<TSlope> LocalSlopes;
};

// The speed probes (lab/measure/Probes.h): how many there are, and for each
// the difference between two timings above which the machine, not noise,
// changed. On this project's quiet 2-vCPU machine a probe strayed from its
// run's first timing by up to 21%, 39% and 3.6% in the noisiest runs: the
// branchy and stream probes share the host's caches and memory with its
// other guests, the chain does not (docs/reproducibility.md).
inline constexpr std::size_t kProbeCount = 3;
inline constexpr std::array<double, kProbeCount> kProbeThresholdsPercent = {25, 50, 8};
using TProbeTimes = std::array<double, kProbeCount>;  // ns per probe

struct TCpuProbe {
  int Cpu = -1;
  TProbeTimes Times{};
  // The share of the time its probes took that other processes ran on it
  // (none: not known, as in records made before it was read).
  std::optional<double> OthersPercent = std::nullopt;
};

// A CPU that other work keeps this busy while the CPUs are timed is passed
// over when a quieter one is there: the probes slip between the other
// work's turns, a run's samples do not (a quiet CPU reads below 1%).
inline constexpr double kBusyCpuPercent = 5;

struct TProbeSample {
  double AtSeconds = 0;  // since the run's start
  TProbeTimes Times{};
  // The share of the wall time since the timing before that the measuring
  // thread was off its CPU, less the time it waited on its own forked
  // copies: other work on the same CPU, which short probes slip between but
  // samples do not.
  double OffCpuPercent = 0;
};

// Above this off-CPU share the machine counts as changed whatever the
// probes say (a quiet machine stays below 1%).
inline constexpr double kOffCpuThresholdPercent = 10;

// Through a run the probes are timed after every (pattern, N) and at least
// this often.
inline constexpr double kProbeIntervalSeconds = 1;

// A span of the run in which the probes ran slower (or faster) than the
// run's usual speed (their median), by Percent (the probes' geometric mean,
// or what the off-CPU share makes of a second when that is more; positive:
// slower).
struct TMachineChange {
  double FromSeconds = 0;
  double ToSeconds = 0;
  double Percent = 0;
};

struct TProbes {
  std::vector<TCpuProbe> Cpus;  // each CPU's timing before the run
  int Cpu = -1;                 // the CPU measured on; -1: not pinned
  bool CpuAsked = false;        // chosen by the user, not by the probes
  double WarmupSeconds = 0;
  bool WarmupSettled = true;          // false: the warm-up ran out of time first
  std::vector<TProbeSample> Samples;  // through the run, the first after the warm-up
  std::vector<TMachineChange> Changes;
};

enum class TWarningKind {
  NotOptimised,      // Detail: the build type
  Sanitizers,        // Detail: which
  Governor,          // Detail: the governor in use
  StolenTime,        // Value: percent of the run the hypervisor took
  HighLoad,          // Value: load average per CPU
  UnstableCells,     // Value: how many cells
  FewSamples,        // Value: how many cells
  SkippedCells,      // Value: how many cells
  PreemptedSamples,  // Value: how many samples
  // Value: the slowest CPU's time over the chosen one's; Detail: "<slowest>
  // <chosen>", then " asked" when the user chose it.
  CpusDiffer,
  // Value: percent slower (negative: faster); Detail: "<from> <to>", seconds.
  MachineChanged,
  NotSettled,  // Value: the warm-up's seconds
  // Value: percent of the time other work ran on the CPU; Detail: "<busy>
  // <chosen>", then " asked" when the user chose it.
  CpuBusy,
  // A plugin printed while it was measured. Value: its lines; Detail:
  // "<method id> <bytes> <1 when the rest was dropped, else 0> <first line>".
  PluginPrinted,
  // The run counted machine events under the simulator on a machine that
  // offers no hardware counters. Detail: why ("perf_event_open: ...").
  NoHardwareCounters,
  // The machine's earlier runs could not be read (Value 0), or this run
  // could not be added to them (kRunHistoryNotWritten;
  // lab/analysis/MachineDrift.h). Detail: why.
  RunHistory,
  // The run's state probe read far from the machine's earlier runs'
  // (lab/analysis/MachineDrift.h). Value: percent slower (negative:
  // faster) than their median; Detail: how many runs.
  UnlikeEarlierRuns,
};

inline constexpr double kRunHistoryNotWritten = 1;

struct TWarning {
  TWarningKind Kind;
  double Value = 0;
  std::string Detail;
};

struct TStabilityRow {
  std::string Method;
  TStability Result;
  bool Expected = false;
};

// Where the run's own time went, for the timing summary.
// Where a run's time went, summed over its worker processes.
struct TOverhead {
  double SortSeconds = 0;     // inside the timed intervals
  double PrepareSeconds = 0;  // generation, copies, reference sorts
  double VerifySeconds = 0;
  double CountSeconds = 0;
  double ProbeSeconds = 0;      // the CPUs compared, the warm-up, the probes through the run
  double SimulatorSeconds = 0;  // the machine events' pass, valgrind's start included

  TOverhead& operator+=(const TOverhead& Other) {
    SortSeconds += Other.SortSeconds;
    PrepareSeconds += Other.PrepareSeconds;
    VerifySeconds += Other.VerifySeconds;
    CountSeconds += Other.CountSeconds;
    ProbeSeconds += Other.ProbeSeconds;
    SimulatorSeconds += Other.SimulatorSeconds;
    return *this;
  }
};

struct TMachine {
  std::string CpuModel;
  int LogicalCpus = 1;
  std::string Governor = "unknown";  // "unknown" where the machine has none
  std::string Kernel;
  std::optional<double> LoadAtStart;
  std::optional<double> LoadAtEnd;
};

// How far this machine's runs moved from one another as a whole, by the
// state probes of its earlier runs (lab/analysis/MachineDrift.h): the
// standard deviation of their levels, in percent, and how many runs; and
// how much slower this run's level was than their median, in percent
// (negative: faster; none where the run timed no state probe).
struct TMachineDrift {
  double Percent = 0;
  int32_t Runs = 0;
  std::optional<double> LevelPercent;
};

struct TRunResult {
  TPlan Plan;
  uint64_t Seed = 0;       // the seed actually used
  std::string StartedUtc;  // ISO 8601
  double ElapsedSeconds = 0;
  double ClockGranularityNs = 0;
  bool Partial = false;  // stopped before the end
  std::vector<TCell> Cells;
  std::vector<TGrowthFit> Growth;
  std::vector<TStabilityRow> Stability;
  std::vector<TWarning> Warnings;
  TOverhead Overhead;
  TMachine Machine;
  TBuildInfo Build;
  // Each plugin's fault, once, in the order found.
  std::vector<TFault> Faults;
  // The speed probes; none in a record made before there were any.
  std::optional<TProbes> Probes;
  // The simulator the cells' machine events came from; none: not counted.
  std::optional<TEventSimulator> Simulator;
  // The machine's drift between runs that the cells' intervals take in;
  // none: they take in the run's own samples alone.
  std::optional<TMachineDrift> Drift;
};

}  // namespace sortbench::lab
