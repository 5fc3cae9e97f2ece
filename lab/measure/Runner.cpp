#include "lab/measure/Runner.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "lab/analysis/Baseline.h"
#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Growth.h"
#include "lab/analysis/Spread.h"
#include "lab/analysis/Stability.h"
#include "lab/measure/Conditions.h"
#include "lab/measure/CostModel.h"
#include "lab/measure/PlanMemory.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/FaultInput.h"
#include "lab/plugins/PluginTrial.h"
#include "lab/record/Statistics.h"
#include "platform/Machine.h"
#include "testing/Priority.h"

namespace sortbench::lab {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;
// Progress is reported at most this often (and at every cell's end).
constexpr int64_t kProgressIntervalNs = 100'000'000;
// A cell predicted at this many minimum sample lengths per sort is timed one
// sort per sample without a calibration sort first.
constexpr double kNoCalibrationSamples = 100;
// The engine's own work per input element of a sample (making the input and
// its sorted reference, the copy, the check) before any has been measured.
constexpr double kPriorEngineNsPerElement = 20;
constexpr double kMinimumMargin = 2;

// The measuring priority for the run and the thread pinned to the CPU it
// measures on (the fastest by the probes, or the one asked for); the rest
// priority and every CPU afterwards, on every way out. CompareCpus off: the
// CPUs are not timed (a process that takes over a run measures on the CPU
// its first process chose, whose figures the run keeps).
class TMeasuringConditions {
 public:
  TMeasuringConditions(bool Enabled, std::optional<int> Asked, const TProbeTimer& Probe,
                       bool CompareCpus, TProbes& Probes) {
    const std::vector<int> Allowed = platform::AllowedCpus();
    if (Asked && !Allowed.empty() &&
        std::find(Allowed.begin(), Allowed.end(), *Asked) == Allowed.end()) {
      std::string Cpus;
      std::vector<std::string> Items{std::to_string(*Asked)};
      for (const int Cpu : Allowed) {
        Cpus += (Cpus.empty() ? "" : ", ") + std::to_string(Cpu);
        Items.push_back(std::to_string(Cpu));
      }
      throw EPlanError(
          EPlanError::TProblem::CpuNotAllowed, std::move(Items),
          "CPU " + std::to_string(*Asked) + " is not one this process may run on (" + Cpus + ")");
    }
    if (!Enabled)
      return;
    FPriority = std::make_unique<TMeasuringPriority>();
    std::optional<int> Cpu = Asked;
    if (Probe && CompareCpus && Allowed.size() > 1) {
      const std::vector<platform::TTaskTime> Before = platform::OtherTasksTimes();
      const auto Start = std::chrono::steady_clock::now();
      Probes.Cpus = ProbeCpus(Allowed, Probe, [this](int On) { PinTo(On); });
      const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
      NoteOtherWork(Probes.Cpus, Before, platform::OtherTasksTimes(), Took.count(),
                    platform::TaskCpu);
      if (!Cpu)
        Cpu = Probes.Cpus[FastestCpu(Probes.Cpus)].Cpu;
    }
    if (Cpu) {
      PinTo(*Cpu);
    } else {
      FPin = std::make_unique<platform::TThreadPin>();
    }
    Probes.Cpu = FPin->Pinned() ? FPin->Cpu() : -1;
    Probes.CpuAsked = Asked.has_value();
  }
  ~TMeasuringConditions() {
    // The pin goes before the priority comes back.
    FPin.reset();
    FPriority.reset();
  }
  TMeasuringConditions(const TMeasuringConditions&) = delete;
  TMeasuringConditions& operator=(const TMeasuringConditions&) = delete;

 private:
  void PinTo(int Cpu) {
    FPin.reset();  // the former set of CPUs back first, so the new pin keeps it
    FPin = std::make_unique<platform::TThreadPin>(Cpu);
  }

  std::unique_ptr<TMeasuringPriority> FPriority;
  std::unique_ptr<platform::TThreadPin> FPin;
};

// Fisher-Yates, drawing from Draws.
void Shuffle(std::vector<std::size_t>& Items, TSplitMix64& Draws) {
  for (std::size_t i = Items.size(); i > 1; --i)
    std::swap(Items[i - 1], Items[static_cast<std::size_t>(Draws.Below(static_cast<int32_t>(i)))]);
}

uint64_t Checksum(const int32_t* Values, std::size_t Count, uint64_t Hash) {
  Hash = Mix64(Hash ^ Count);
  for (std::size_t i = 0; i < Count; ++i) {
    Hash = Mix64(Hash ^ static_cast<uint32_t>(Values[i]));
  }
  return Hash;
}

// One (pattern, N): the cells of every method on the same inputs.
struct TGroup {
  std::string Pattern;
  int32_t N = 0;
  std::vector<std::size_t> Cells;  // indices into the run's cells
  int32_t Entries = 1;             // the most input sets one repetition needs
  int64_t NextRepetition = 0;
  bool Counted = false;
};

// The inputs of one repetition for one entry of the methods, their sorted
// references and their checksums.
struct TInputSet {
  std::vector<int32_t> Inputs;
  std::vector<int32_t> References;
  std::vector<uint64_t> Checksums;
  // A pattern that does not draw on its seed (ascending, the data file...)
  // gives one input for every place and repetition: it is made once.
  bool Single = false;
  std::string MadeFor;  // pattern/N of the single input

  const int32_t* Input(int32_t Place, std::size_t N) const {
    return Inputs.data() + (Single ? 0 : N * static_cast<std::size_t>(Place));
  }
  const int32_t* Reference(int32_t Place, std::size_t N) const {
    return References.data() + (Single ? 0 : N * static_cast<std::size_t>(Place));
  }
  uint64_t Checksum(int32_t Place) const {
    return Checksums[Single ? 0 : static_cast<std::size_t>(Place)];
  }
};

// What the runner knows of a cell while it works on it.
struct TCellState {
  const TLabMethod* Method = nullptr;
  int32_t Entry = 1;         // its input set: 2 for the second entry of one routine, ...
  double Share = 0;          // ns of the budget it may use (infinite: no budget)
  double Used = 0;           // ns used so far, engine work included
  double PredictedSort = 0;  // ns
  double LastSampleNs = 0;   // what its last sample took of the budget
  bool Done = false;
  bool Plugin = false;   // the method is a loaded plugin: tried in a forked copy first
  bool Resumed = false;  // an earlier process calibrated it and took samples
  // In a run with a baseline: the baseline's cell of the same (pattern, N),
  // for the other cells of it.
  std::optional<std::size_t> Baseline{};
  bool IsBaseline = false;
  // Whether its ratio to the baseline was settled when last asked
  // (lab/analysis/Baseline.h: NeedsMorePairs), and at how many samples.
  bool RatioSettled = false;
  int32_t RatioAskedAt = 0;
  bool Calibrated = false;
  // Not one sort fitted its share while other cells still sampled: it waits
  // for what they leave, and is skipped only when nothing else is left.
  bool Waiting = false;
};

class TRunner {
 public:
  TRunner(const TPlan& Plan, const TRunOptions& Options) : FPlan(Plan), FOptions(Options) {}

  TRunResult Run();

 private:
  void BuildCells();
  // Takes over what an earlier process measured of Cell, if anything.
  void Resume(TGroup& Group, TCell& Cell, TCellState& State);
  // Its samples are as many and as tight as the plan asks; in a run with a
  // baseline, also its ratio to the baseline (while the baseline samples),
  // and the baseline's cell waits for every other cell of its (pattern, N).
  bool HasEnough(std::size_t Index) const;
  bool OwnSamplesEnough(const TCell& Cell) const;
  // Asks again whether the cell's ratio to the baseline needs more pairs,
  // once the cell is tight on its own and its samples grew by a quarter
  // since it last asked: the ratio's bootstrap takes up to a few
  // milliseconds, which the cell's share pays.
  void AskRatio(std::size_t Index);
  // Links a group's cells to its baseline's cell, then ends the cells an
  // earlier process handed over finished.
  void SettleGroup(const TGroup& Group);
  // A cell other than Index still calibrating or taking samples.
  bool OthersSampling(std::size_t Index) const;
  void ShareOut();
  // Ends a cell's sampling: few-samples below the plan's minimum, skipped
  // (with its prediction) with none at all.
  void EndCell(std::size_t Index);
  void SkipCell(std::size_t Index);
  // After a pass in which no cell could take a sample, the budget is spent:
  // every cell still open ends with what it has.
  void EndOpenCells();
  // Calibrates the cells not calibrated yet that fit their shares (the
  // others wait, or are skipped when nothing else is left); then takes up to
  // Repetitions repetitions of its cells whose shares hold another sample.
  void VisitGroup(TGroup& Group, int32_t Repetitions);
  void Calibrate(const TGroup& Group, std::vector<std::size_t> Active);
  // One sweep over the groups with unfinished cells: the first in the
  // plan's order (small sizes first, so the cost model has seen a method
  // grow before its large cells), the later ones shuffled from the seed.
  // False when no cell was left.
  bool RunPass();
  // Counts a group whose cells are all finished and hands them on.
  void FinishGroup(TGroup& Group);
  // Hands on the group's cells still sampling after its visit in a pass.
  void ReportVisit(const TGroup& Group) const;
  void CountGroup(const TGroup& Group);
  void MakeInputs(const TGroup& Group, int64_t Repetition, int32_t Count);
  // Throws EVerificationError for a wrong output of the program's own
  // methods; a plugin's is its fault (false).
  bool Verify(std::size_t Index, const TInputSet& Set, int64_t Repetition, int32_t Batch);
  // A plugin's sorts of Batch inputs of Repetition, tried in a forked copy
  // before this process runs them; false after a fault.
  bool TrialPlugin(std::size_t Index, int64_t Repetition, int32_t Batch);
  // Records a plugin's fault in the cell and marks its other cells with it.
  void Fault(std::size_t Index, TFaultKind Kind, const std::string& Detail,
             std::span<const int32_t> Input);
  void MarkFaulted(std::size_t Index, const TFault& Fault);
  // The cell's counts; a plugin is counted in a forked copy.
  void CountPluginCell(std::size_t Index, std::span<const int32_t> Input);
  std::vector<TStabilityRow> StabilityRows();
  // Progress lines around a plugin's sample run in this process, so a front
  // end can tell a hang or a crash in it from one anywhere else.
  void ReportPluginSample(const TCell& Cell, int64_t Repetition, int32_t Batch, double PredictedNs);
  void ReportPluginSampleEnd(const TCell& Cell);
  TProgress MakeProgress(const TCell& Cell, double SampleNs) const;
  void CopyInputs(const TInputSet& Set, std::size_t N, int32_t Batch);
  void ReserveWork(std::size_t Count);
  const TInputSet& SetOf(std::size_t Index) const {
    return FSets[static_cast<std::size_t>(FStates[Index].Entry - 1)];
  }
  double PredictSample(const TCell& Cell, const TCellState& State) const;
  double SampleCost(const TCell& Cell, const TCellState& State) const;
  // The batch sizes (kNormalBatchElements, kMaxFixedBatch) are those the
  // memory check before a run counts with.
  int32_t BatchLimit(int32_t N) const { return NormalBatchLimit(N); }
  void Report(const TCell& Cell, double SampleNs, bool Force);
  bool StopRequested() const { return FOptions.Stop != nullptr && FOptions.Stop->Requested(); }
  // Times the probes when Force, or when the last timing is older than
  // kProbeIntervalSeconds; never inside a sample.
  void ProbeMachine(bool Force);
  double SecondsSinceStart(int64_t At) const {
    return FOptions.StartSeconds + static_cast<double>(At - FStartNs) / kNanosecondsPerSecond;
  }
  int64_t Now() const { return FOptions.Clock->Now(); }

  const TPlan& FPlan;
  const TRunOptions& FOptions;
  TRunResult FResult;
  std::vector<TCellState> FStates;
  std::vector<TGroup> FGroups;
  TCostModel FModel;
  std::optional<double> FMeasureBudget;  // ns
  std::optional<double> FCountBudget;    // ns
  double FCountUsed = 0;
  double FEngineNs = 0;        // the engine's own work around samples so far
  double FEngineElements = 0;  // the input elements it was done for
  double FMinSampleNs = 0;
  int64_t FStartNs = 0;
  int64_t FLastProgressNs = 0;
  TProbeTimer FProbe;                   // empty: no probes in this run
  std::function<double()> FStateProbe;  // empty: none before each sample
  TProbes FProbes;
  int64_t FLastProbeNs = 0;
  int64_t FLastProbeCpuNs = 0;  // the thread's CPU time then
  // Wall time since then that the thread waited on forked copies of the
  // process (a plugin's trials): idle by its own choice, not other work's.
  int64_t FWaitedNs = 0;
  int32_t FCellsDone = 0;
  int32_t FPass = 0;
  int64_t FPassWork = 0;  // calibrations and samples of the current pass
  // The current group's inputs, their sorted references and their checksums.
  std::vector<TInputSet> FSets;  // one per entry
  // The working copies a sample sorts, at the process's offset in a page.
  std::vector<int32_t> FWorkSpace;
  int32_t* FWork = nullptr;
  std::size_t FWorkSize = 0;
  IntArray FScratch;
  std::set<std::string> FFaulted;  // plugins' method Ids with a fault
};

void TRunner::BuildCells() {
  std::vector<int32_t> Sizes = FPlan.Sizes;
  std::sort(Sizes.begin(), Sizes.end());
  Sizes.erase(std::unique(Sizes.begin(), Sizes.end()), Sizes.end());
  // Small sizes first: by the time the large cells come, the cost model
  // has seen the method grow.
  std::vector<std::pair<std::string, int32_t>> Order;
  for (const int32_t N : Sizes) {
    for (const std::string& Pattern : FPlan.Patterns) {
      if (Pattern != kFilePattern)
        Order.emplace_back(Pattern, N);
    }
  }
  for (const std::string& Pattern : FPlan.Patterns) {
    if (Pattern == kFilePattern) {
      const int32_t N = static_cast<int32_t>(FPlan.DataFile.size());
      const auto At = std::find_if(Order.begin(), Order.end(),
                                   [N](const auto& Entry) { return Entry.second > N; });
      Order.emplace(At, Pattern, N);
    }
  }
  for (const auto& [Pattern, N] : Order) {
    TGroup Group{Pattern, N, {}};
    std::map<std::string, int> Seen;
    std::map<std::string, int> SeenRoutine;
    for (const std::string& Id : FPlan.Methods) {
      TCell Cell;
      Cell.MethodId = Id;
      const TLabMethod* Method = FindLabMethod(Id);
      const int Entry = ++Seen[Id];
      const int InputSet = ++SeenRoutine[Method->Variant.empty() ? Id : Method->Variant];
      Cell.Method = EntryName(Id, Entry);
      Cell.Pattern = Pattern;
      Cell.N = N;
      Group.Entries = std::max(Group.Entries, InputSet);
      if (FOptions.SkipCells.contains(CellKey(Cell.Method, Pattern, N))) {
        continue;
      }
      Group.Cells.push_back(FResult.Cells.size());
      FResult.Cells.push_back(std::move(Cell));
      FStates.push_back({.Method = Method, .Entry = InputSet, .Plugin = Method->Plugin});
      Resume(Group, FResult.Cells.back(), FStates.back());
    }
    if (!Group.Cells.empty()) {
      SettleGroup(Group);
      FGroups.push_back(std::move(Group));
    }
  }
}

void TRunner::Resume(TGroup& Group, TCell& Cell, TCellState& State) {
  const auto Found = std::find_if(FOptions.Resume.begin(), FOptions.Resume.end(),
                                  [&Cell](const TCell& Kept) { return SameCell(Kept, Cell); });
  if (Found == FOptions.Resume.end() || Found->Samples.empty())
    return;
  Cell.Batch = Found->Batch;
  Cell.Samples = Found->Samples;
  Cell.FromSeconds = Found->FromSeconds;
  Cell.ToSeconds = Found->ToSeconds;
  Cell.SortNanoseconds = Found->SortNanoseconds;
  Cell.EngineNanoseconds = Found->EngineNanoseconds;
  UpdateCellStatistics(Cell);
  State.Used = static_cast<double>(Cell.SortNanoseconds + Cell.EngineNanoseconds);
  State.Resumed = true;
  State.Calibrated = true;
  State.LastSampleNs = State.Used / static_cast<double>(Cell.Samples.size());
  FModel.Record(Cell.MethodId, Cell.Pattern, Cell.N, Cell.Stats.Median);
  for (const TSample& Sample : Cell.Samples)
    Group.NextRepetition = std::max(Group.NextRepetition, Sample.Repetition + 1);
}

void TRunner::SettleGroup(const TGroup& Group) {
  if (!FPlan.Baseline.empty()) {
    const auto Base = std::find_if(Group.Cells.begin(), Group.Cells.end(), [this](std::size_t i) {
      return FResult.Cells[i].Method == FPlan.Baseline;
    });
    if (Base != Group.Cells.end()) {
      FStates[*Base].IsBaseline = true;
      for (const std::size_t Index : Group.Cells) {
        if (Index != *Base)
          FStates[Index].Baseline = *Base;
      }
    }
  }
  // It may have finished just before its process ended; the baseline's
  // cell last, since it waits for the others.
  std::vector<std::size_t> Order = Group.Cells;
  std::stable_partition(Order.begin(), Order.end(),
                        [this](std::size_t i) { return !FStates[i].IsBaseline; });
  for (const std::size_t Index : Order) {
    AskRatio(Index);
    if (FStates[Index].Resumed && HasEnough(Index)) {
      FStates[Index].Done = true;
      ++FCellsDone;
    }
  }
}

bool TRunner::OwnSamplesEnough(const TCell& Cell) const {
  const TPolicy& Policy = FPlan.Policy;
  const auto Count = static_cast<int32_t>(Cell.Samples.size());
  return Count >= Policy.MaxSamples ||
         (Count >= Policy.MinSamples && Cell.Stats.ErrPercent <= Policy.PrecisionPercent);
}

void TRunner::AskRatio(std::size_t Index) {
  TCellState& State = FStates[Index];
  const TCell& Cell = FResult.Cells[Index];
  const auto Count = static_cast<int32_t>(Cell.Samples.size());
  constexpr double kGrowth = 1.25;
  if (!State.Baseline || !OwnSamplesEnough(Cell) ||
      Count < static_cast<int32_t>(std::ceil(State.RatioAskedAt * kGrowth)))
    return;
  const int64_t Begin = Now();
  // As many resamples as a cell's own interval draws, a fifth of the
  // verdict's: enough to tell whether more pairs are needed.
  TCompareOptions Asking;
  Asking.BootstrapResamples = kIntervalResamples;
  const TBaselineRatio Ratio = RatioToBaseline(FResult.Cells[*State.Baseline], Cell, Asking);
  State.Used += static_cast<double>(Now() - Begin);
  State.RatioSettled = !NeedsMorePairs(Ratio, FPlan.Policy.PrecisionPercent);
  State.RatioAskedAt = Count;
}

bool TRunner::HasEnough(std::size_t Index) const {
  const TCell& Cell = FResult.Cells[Index];
  const TCellState& State = FStates[Index];
  if (!OwnSamplesEnough(Cell))
    return false;
  if (static_cast<int32_t>(Cell.Samples.size()) >= FPlan.Policy.MaxSamples)
    return true;
  // A cell tight on its own may still be paired too few times to tell it
  // from the baseline: ten samples at 2% err can leave a ratio's interval
  // 10% wide. Pairs come only while the baseline samples.
  if (State.Baseline && !FStates[*State.Baseline].Done)
    return State.RatioSettled;
  if (State.IsBaseline) {
    for (std::size_t i = 0; i < FStates.size(); ++i) {
      if (FStates[i].Baseline == Index && !FStates[i].Done)
        return false;
    }
  }
  return true;
}

bool TRunner::OthersSampling(std::size_t Index) const {
  for (std::size_t i = 0; i < FStates.size(); ++i) {
    if (i != Index && !FStates[i].Done && !FStates[i].Waiting)
      return true;
  }
  return false;
}

void TRunner::EndCell(std::size_t Index) {
  TCell& Cell = FResult.Cells[Index];
  TCellState& State = FStates[Index];
  if (Cell.Samples.empty()) {
    SkipCell(Index);
    return;
  }
  if (!HasEnough(Index) && static_cast<int32_t>(Cell.Samples.size()) < FPlan.Policy.MinSamples)
    Cell.Status = TCellStatus::FewSamples;
  State.Done = true;
  ++FCellsDone;
  FModel.Record(Cell.MethodId, Cell.Pattern, Cell.N, Cell.Stats.Median);
  Report(Cell, 0, true);
}

void TRunner::SkipCell(std::size_t Index) {
  TCell& Cell = FResult.Cells[Index];
  TCellState& State = FStates[Index];
  Cell.Status = TCellStatus::Skipped;
  Cell.PredictedSeconds = State.PredictedSort / kNanosecondsPerSecond;
  State.Waiting = false;
  State.Done = true;
  ++FCellsDone;
}

void TRunner::EndOpenCells() {
  for (std::size_t i = 0; i < FStates.size(); ++i) {
    if (!FStates[i].Done)
      EndCell(i);
  }
  for (TGroup& Group : FGroups) {
    if (!Group.Counted)
      FinishGroup(Group);
  }
}

double TRunner::PredictSample(const TCell& Cell, const TCellState& State) const {
  return std::max(State.PredictedSort * Cell.Batch, FMinSampleNs);
}

// What one more sample of the cell will take of the budget: what its last
// took, or before that its sorts and the engine's work on its inputs, at the
// rate seen so far. Tiny sorts cost the engine far more than themselves
// (ascending input of 10 elements sorts in 7 ns; making, copying and
// checking it takes some 100 ns).
double TRunner::SampleCost(const TCell& Cell, const TCellState& State) const {
  if (State.LastSampleNs > 0)
    return State.LastSampleNs;  // what it took, one-off costs of a first visit included
  const int32_t Batch =
      Cell.Samples.empty() && Cell.Batch == 1
          ? std::clamp(
                static_cast<int32_t>(std::ceil(FMinSampleNs / std::max(State.PredictedSort, 1.0))),
                1, BatchLimit(Cell.N))
          : Cell.Batch;
  const double Rate = FEngineElements > 0 ? FEngineNs / FEngineElements : kPriorEngineNsPerElement;
  return std::max(State.PredictedSort * Batch, FMinSampleNs) +
         Rate * Batch * static_cast<double>(Cell.N);
}

// Shares what is left of the budget among the unfinished cells.
void TRunner::ShareOut() {
  std::vector<std::size_t> Indices;
  std::vector<double> Needs, Minimums, Wants;
  for (const TGroup& Group : FGroups) {
    for (const std::size_t Index : Group.Cells) {
      TCellState& State = FStates[Index];
      if (State.Done)
        continue;
      const TCell& Cell = FResult.Cells[Index];
      State.PredictedSort = FModel.PredictSort(*State.Method, Cell.Pattern, Cell.N);
      const double Sample = SampleCost(Cell, State);
      // A sort long enough to time alone is not calibrated first.
      const double Calibration =
          State.Calibrated || State.PredictedSort >= kNoCalibrationSamples * FMinSampleNs
              ? 0
              : State.PredictedSort;
      const auto Taken = static_cast<int32_t>(Cell.Samples.size());
      Indices.push_back(Index);
      // One sample, plus the calibration sort that precedes it; a cell that
      // does not reach its precision may go on to the plan's maximum.
      Needs.push_back(Sample + Calibration);
      // Twice the estimate: a share is only a reservation (what a cell
      // leaves unused flows back at the next sharing), and a cell that
      // missed its minimum by an estimate's error would be marked for it.
      // A cell past its minimum count asks for more only as a want.
      Minimums.push_back(kMinimumMargin * Sample * std::max(0, FPlan.Policy.MinSamples - Taken) +
                         Calibration);
      Wants.push_back(std::max(Sample * std::max(1, FPlan.Policy.MaxSamples - Taken) + Calibration,
                               Minimums.back()));
    }
  }
  if (!FMeasureBudget) {
    for (const std::size_t Index : Indices)
      FStates[Index].Share = INFINITY;
    return;
  }
  double Spent = 0;
  for (const TCellState& State : FStates)
    Spent += State.Used;
  const std::vector<double> Shares = ShareBudget(Needs, Minimums, Wants, *FMeasureBudget - Spent);
  // A share is over the cell's whole life: what it used already counts.
  for (std::size_t i = 0; i < Indices.size(); ++i) {
    FStates[Indices[i]].Share = FStates[Indices[i]].Used + Shares[i];
  }
}

// A method's second entry in a plan sorts inputs of its own: sorting its
// twin's input right after it would find the branch predictor trained on it.
void TRunner::MakeInputs(const TGroup& Group, int64_t Repetition, int32_t Count) {
  const std::size_t N = static_cast<std::size_t>(Group.N);
  FSets.resize(static_cast<std::size_t>(Group.Entries));
  ReserveWork(N * static_cast<std::size_t>(Count));
  const bool Single = !PatternIsSeeded(Group.Pattern);
  const std::string Key = Group.Pattern + "/" + std::to_string(Group.N);
  for (int32_t Entry = 1; Entry <= Group.Entries; ++Entry) {
    TInputSet& Set = FSets[static_cast<std::size_t>(Entry - 1)];
    if (Single && Set.Single && Set.MadeFor == Key) {
      continue;  // the same input again
    }
    Set.Single = Single;
    Set.MadeFor = Key;
    const int32_t Places = Single ? 1 : Count;
    Set.Inputs.resize(N * static_cast<std::size_t>(Places));
    Set.References.resize(Set.Inputs.size());
    Set.Checksums.assign(static_cast<std::size_t>(Places), 0);
    for (int32_t Place = 0; Place < Places; ++Place) {
      SampleInput(FResult.Seed, Group.Pattern, Entry, Group.N, Repetition, Place, FPlan.DataFile,
                  FScratch);
      int32_t* Input = Set.Inputs.data() + N * static_cast<std::size_t>(Place);
      std::copy(FScratch.begin(), FScratch.end(), Input);
      Set.Checksums[static_cast<std::size_t>(Place)] = Checksum(Input, N, 0);
      std::sort(FScratch.begin(), FScratch.end());
      std::copy(FScratch.begin(), FScratch.end(),
                Set.References.data() + N * static_cast<std::size_t>(Place));
    }
  }
}

void TRunner::ReserveWork(std::size_t Count) {
  if (FWork != nullptr && FWorkSize >= Count)
    return;
  constexpr std::size_t kPageBytes = 4096;
  FWorkSpace.assign(Count + kPageBytes / sizeof(int32_t), 0);
  const auto Address = reinterpret_cast<std::uintptr_t>(FWorkSpace.data());
  const std::size_t Wanted =
      static_cast<std::size_t>(WorkOffsetBytes(FResult.Seed, FOptions.Process));
  const std::size_t Shift = (Wanted + kPageBytes - Address % kPageBytes) % kPageBytes;
  FWork = FWorkSpace.data() + Shift / sizeof(int32_t);
  FWorkSize = Count;
}

void TRunner::CopyInputs(const TInputSet& Set, std::size_t N, int32_t Batch) {
  if (!Set.Single) {
    std::copy_n(Set.Inputs.begin(), N * static_cast<std::size_t>(Batch), FWork);
    return;
  }
  for (int32_t Place = 0; Place < Batch; ++Place) {
    std::copy_n(Set.Inputs.begin(), N, FWork + static_cast<std::ptrdiff_t>(N) * Place);
  }
}

bool TRunner::Verify(std::size_t Index, const TInputSet& Set, int64_t Repetition, int32_t Batch) {
  const TCell& Cell = FResult.Cells[Index];
  const std::size_t N = static_cast<std::size_t>(Cell.N);
  for (int32_t Place = 0; Place < Batch; ++Place) {
    const int32_t* Output = FWork + N * static_cast<std::size_t>(Place);
    const std::string Wrong = DescribeWrongOutput(Output, Set.Reference(Place, N), N);
    if (Wrong.empty()) {
      continue;
    }
    const std::string Where =
        InputPlace(Repetition, static_cast<std::size_t>(Place)) + ": " + Wrong;
    if (FStates[Index].Plugin) {
      Fault(Index, TFaultKind::WrongResult, Where, {Set.Input(Place, N), N});
      return false;
    }
    throw EVerificationError("method " + Cell.MethodId + " gave a wrong result on pattern " +
                             Cell.Pattern + ", N = " + std::to_string(Cell.N) + ", seed " +
                             std::to_string(FResult.Seed) + " " + Where);
  }
  return true;
}

bool TRunner::TrialPlugin(std::size_t Index, int64_t Repetition, int32_t Batch) {
  const TCell& Cell = FResult.Cells[Index];
  TCellState& State = FStates[Index];
  const TInputSet& Set = SetOf(Index);
  const std::size_t N = static_cast<std::size_t>(Cell.N);
  // A seed-free pattern's places all hold the one input: once is enough.
  const int32_t Places = Set.Single ? 1 : Batch;
  std::vector<const int32_t*> Inputs, References;
  for (int32_t Place = 0; Place < Places; ++Place) {
    Inputs.push_back(Set.Input(Place, N));
    References.push_back(Set.Reference(Place, N));
  }
  const int64_t Begin = Now();
  const std::optional<TTrialFault> Found = TrialSorts(
      *State.Method, Inputs, References, N, PluginTimeLimitSeconds(State.PredictedSort * Places));
  const int64_t Took = Now() - Begin;
  FWaitedNs += Took;
  // The trial is not the cell's measuring: it comes off the budget of the
  // cells still to be shared out, so a cheap cell is not starved by a fork.
  if (FMeasureBudget) {
    *FMeasureBudget -= static_cast<double>(Took);
  }
  FResult.Overhead.VerifySeconds += static_cast<double>(Took) / kNanosecondsPerSecond;
  if (!Found) {
    return true;
  }
  Fault(Index, Found->Kind, InputPlace(Repetition, Found->Input) + ": " + Found->Detail,
        {Inputs[Found->Input], N});
  return false;
}

void TRunner::Fault(std::size_t Index, TFaultKind Kind, const std::string& Detail,
                    std::span<const int32_t> Input) {
  const TCell& Cell = FResult.Cells[Index];
  TFault Found;
  Found.Method = Cell.MethodId;
  Found.Where = Cell.Pattern + "/" + std::to_string(Cell.N);
  Found.Kind = Kind;
  Found.Detail = Detail;
  AttachFaultInput(Found, FOptions.FaultFolder, Cell.Pattern, Input);
  FResult.Faults.push_back(Found);
  FFaulted.insert(Cell.MethodId);
  // Its cells still to come are not run: the fault stands for them. Those
  // it had begun keep the samples taken before.
  for (std::size_t i = 0; i < FResult.Cells.size(); ++i) {
    if (FResult.Cells[i].MethodId != Cell.MethodId || (i != Index && FStates[i].Done))
      continue;
    if (i != Index && !FResult.Cells[i].Samples.empty()) {
      CutShortByFault(FResult.Cells[i], FPlan.Policy.MinSamples);
      FStates[i].Done = true;
      ++FCellsDone;
    } else {
      MarkFaulted(i, Found);
    }
  }
}

void TRunner::MarkFaulted(std::size_t Index, const TFault& Found) {
  TCell& Cell = FResult.Cells[Index];
  TCellState& State = FStates[Index];
  Cell.Fault = Found;
  Cell.Status = TCellStatus::Skipped;
  Cell.PredictedSeconds = 0;
  Cell.Samples.clear();
  UpdateCellStatistics(Cell);
  Cell.Counts.reset();
  Cell.CountsNote = "not measured: the plugin's fault";
  if (!State.Done) {
    State.Done = true;
    ++FCellsDone;
  }
}

TProgress TRunner::MakeProgress(const TCell& Cell, double SampleNs) const {
  TProgress Progress;
  Progress.Method = Cell.Method;
  Progress.Pattern = Cell.Pattern;
  Progress.N = Cell.N;
  Progress.CellsDone = FCellsDone;
  Progress.CellsTotal = static_cast<int32_t>(FResult.Cells.size());
  Progress.Pass = FPass;
  Progress.ElapsedSeconds = static_cast<double>(Now() - FStartNs) / kNanosecondsPerSecond;
  Progress.CurrentSampleSeconds = SampleNs / kNanosecondsPerSecond;
  // What is left: each unfinished cell's share or what it is predicted to
  // need, whichever is less. A cell needs its minimum of samples, and then
  // as many as bring its err% to the target (err% falls as 1/sqrt(n)), up
  // to the maximum; one more at least while it is not done.
  const TPolicy& Policy = FPlan.Policy;
  double Left = 0;
  for (std::size_t i = 0; i < FStates.size(); ++i) {
    const TCellState& State = FStates[i];
    if (State.Done)
      continue;
    const TCell& Each = FResult.Cells[i];
    const auto Have = static_cast<int32_t>(Each.Samples.size());
    int32_t Wanted = std::max(Policy.MinSamples, Have + 1);
    if (Have >= 2 && Policy.PrecisionPercent > 0 &&
        Each.Stats.ErrPercent > Policy.PrecisionPercent) {
      const double Ratio = Each.Stats.ErrPercent / Policy.PrecisionPercent;
      Wanted = std::max(Wanted, static_cast<int32_t>(std::min<double>(
                                    Policy.MaxSamples, std::ceil(Have * Ratio * Ratio))));
    }
    const double Need = SampleCost(Each, State) * std::min(Wanted - Have, Policy.MaxSamples - Have);
    Left += std::max(0.0, std::min(Need, State.Share - State.Used));
  }
  Progress.EtaSeconds = Left / kNanosecondsPerSecond;
  return Progress;
}

void TRunner::Report(const TCell& Cell, double SampleNs, bool Force) {
  const int64_t Now = this->Now();
  if (FOptions.Observer == nullptr || (!Force && Now - FLastProgressNs < kProgressIntervalNs)) {
    return;
  }
  FLastProgressNs = Now;
  FOptions.Observer->OnProgress(MakeProgress(Cell, SampleNs));
}

void TRunner::ReportPluginSample(const TCell& Cell, int64_t Repetition, int32_t Batch,
                                 double PredictedNs) {
  if (FOptions.Observer == nullptr)
    return;
  FLastProgressNs = Now();
  TProgress Progress = MakeProgress(Cell, PredictedNs);
  Progress.PluginLimitSeconds = PluginTimeLimitSeconds(PredictedNs);
  Progress.Repetition = Repetition;
  Progress.Batch = Batch;
  FOptions.Observer->OnProgress(Progress);
}

void TRunner::ReportPluginSampleEnd(const TCell& Cell) {
  if (FOptions.Observer == nullptr)
    return;
  FLastProgressNs = Now();
  FOptions.Observer->OnProgress(MakeProgress(Cell, 0));
}

// Sets aside what cannot fit (to wait, or be skipped); chooses each cell's batch from its
// calibration: one timed batch of fresh inputs, verified, not kept as a sample.
void TRunner::Calibrate(const TGroup& Group, std::vector<std::size_t> Active) {
  const std::size_t N = static_cast<std::size_t>(Group.N);
  const TLabClock& Clock = *FOptions.Clock;
  const int32_t BatchLimit = this->BatchLimit(Group.N);
  std::vector<std::size_t> Fitting;
  for (const std::size_t Index : Active) {
    TCellState& State = FStates[Index];
    if (State.PredictedSort > State.Share) {
      if (OthersSampling(Index)) {
        State.Waiting = true;
        continue;
      }
      State.Waiting = false;
      SkipCell(Index);
      continue;
    }
    State.Waiting = false;
    State.Calibrated = true;
    ++FPassWork;
    Fitting.push_back(Index);
  }
  Active = Fitting;
  if (Active.empty()) {
    return;
  }
  // Calibration uses repetition -1: its inputs are never those of a sample.
  // A cell whose one sort is surely long enough to time alone needs none.
  std::vector<std::size_t> Calibrated;
  for (const std::size_t Index : Active) {
    if (FStates[Index].PredictedSort < kNoCalibrationSamples * FMinSampleNs ||
        FOptions.FixedBatches.contains(
            CellKey(FResult.Cells[Index].Method, Group.Pattern, Group.N))) {
      Calibrated.push_back(Index);
    }
  }
  int32_t CalibrationBatch = 1;
  for (const std::size_t Index : Calibrated) {
    const double Predicted = std::max(FStates[Index].PredictedSort, 1.0);
    CalibrationBatch = std::max(
        CalibrationBatch,
        static_cast<int32_t>(std::min<double>(BatchLimit, std::ceil(FMinSampleNs / Predicted))));
  }
  if (!Calibrated.empty()) {
    const int64_t PrepareStart = Now();
    MakeInputs(Group, -1, CalibrationBatch);
    FResult.Overhead.PrepareSeconds +=
        static_cast<double>(Now() - PrepareStart) / kNanosecondsPerSecond;
  }
  for (const std::size_t Index : Calibrated) {
    TCell& Cell = FResult.Cells[Index];
    TCellState& State = FStates[Index];
    const int32_t Batch = std::min(
        CalibrationBatch,
        std::max<int32_t>(
            1, static_cast<int32_t>(std::ceil(FMinSampleNs / std::max(State.PredictedSort, 1.0)))));
    if (State.Plugin && !TrialPlugin(Index, -1, Batch)) {
      continue;
    }
    const int64_t Begin = Now();
    CopyInputs(SetOf(Index), N, Batch);
    if (State.Plugin) {
      ReportPluginSample(Cell, -1, Batch, State.PredictedSort * Batch);
    } else {
      // A long one is announced, so that a stop knows what it would wait for.
      const double SampleNs = State.PredictedSort * Batch;
      Report(Cell, SampleNs, SampleNs >= kProgressIntervalNs);
    }
    const int64_t Start = Clock.Now();
    for (int32_t Place = 0; Place < Batch; ++Place) {
      State.Method->Sort(FWork + N * static_cast<std::size_t>(Place), Group.N - 1);
    }
    const int64_t Stop = Clock.Now();
    if (State.Plugin)
      ReportPluginSampleEnd(Cell);
    if (!Verify(Index, SetOf(Index), -1, Batch)) {
      continue;
    }
    const double PerSort = std::max(1.0, static_cast<double>(Stop - Start) / Batch);
    State.Used += static_cast<double>(Now() - Begin);
    FModel.Record(Cell.MethodId, Cell.Pattern, Cell.N, PerSort);
    const auto Fixed = FOptions.FixedBatches.find(CellKey(Cell.Method, Cell.Pattern, Cell.N));
    Cell.Batch =
        Fixed != FOptions.FixedBatches.end()
            ? std::clamp(Fixed->second, 1, kMaxFixedBatch)
            : std::clamp(static_cast<int32_t>(std::ceil(FMinSampleNs / PerSort)), 1, BatchLimit);
  }

  if (!Calibrated.empty()) {
    // What the calibration found shares the budget out again.
    ShareOut();
  }
}

void TRunner::VisitGroup(TGroup& Group, int32_t Repetitions) {
  const std::size_t N = static_cast<std::size_t>(Group.N);
  const TLabClock& Clock = *FOptions.Clock;
  std::vector<std::size_t> Active;
  for (const std::size_t Index : Group.Cells) {
    if (!FStates[Index].Done)
      Active.push_back(Index);  // not a plugin's cell marked with its fault
  }
  std::vector<std::size_t> Fresh;
  for (const std::size_t Index : Active) {
    if (!FStates[Index].Calibrated)
      Fresh.push_back(Index);
  }
  if (!Fresh.empty())
    Calibrate(Group, Fresh);
  // A cell whose next sample would overrun its share rests until the budget
  // is shared again: what other cells leave unused may come its way.
  std::vector<bool> Resting(FStates.size(), false);
  const auto Idle = [this, &Resting](std::size_t Index) {
    return FStates[Index].Done || FStates[Index].Waiting || Resting[Index];
  };
  Active.erase(std::remove_if(Active.begin(), Active.end(), Idle), Active.end());
  for (int32_t Taken = 0; Taken < Repetitions && !Active.empty(); ++Taken) {
    const int64_t Repetition = Group.NextRepetition++;
    ProbeMachine(false);
    // Inputs for the largest batch still sampling, no more.
    int32_t Batch = 1;
    for (const std::size_t Index : Active)
      Batch = std::max(Batch, FResult.Cells[Index].Batch);
    const int64_t PrepareBegin = Now();
    MakeInputs(Group, Repetition, Batch);
    const double PrepareNs = static_cast<double>(Now() - PrepareBegin);
    FResult.Overhead.PrepareSeconds += PrepareNs / kNanosecondsPerSecond;
    // A new order of the methods in each repetition, drawn from the seed:
    // a slow drift of the machine spreads over all of them, and no method
    // always follows the same one on the same input (a routine that sorts
    // an input right after its twin in an A/A plan finds the branch
    // predictor trained on it).
    TSplitMix64 Order(InputSeed(FResult.Seed, Group.Pattern, Group.N, Repetition, -1));
    Shuffle(Active, Order);
    for (const std::size_t Index : Active) {
      TCell& Cell = FResult.Cells[Index];
      TCellState& State = FStates[Index];
      if (StopRequested()) {
        break;
      }
      if (State.Done) {
        continue;  // a plugin's other entry, marked with its fault in this repetition
      }
      // Before a sample too: a cell handed over from an earlier process, or
      // resting since an earlier visit, has no sample of this visit to judge
      // by. A cell's first sample was judged with its calibration: a busy
      // machine that raised the engine's rate meanwhile must not hold it back.
      if (!Cell.Samples.empty() && State.Used + SampleCost(Cell, State) > State.Share) {
        Resting[Index] = true;
        continue;
      }
      if (State.Plugin && Repetition == 0 && !TrialPlugin(Index, 0, Cell.Batch)) {
        continue;
      }
      if (State.Plugin) {
        ReportPluginSample(Cell, Repetition, Cell.Batch, State.PredictedSort * Cell.Batch);
      } else {
        const double SampleNs = PredictSample(Cell, State);
        Report(Cell, SampleNs, SampleNs >= kProgressIntervalNs);
      }
      TSample Sample;
      if (FStateProbe) {
        // Before the copy, which brings the inputs back into the caches;
        // the cell's share pays for it.
        const int64_t ProbeBegin = Now();
        Sample.StateNs = FStateProbe();
        const double ProbeNs = static_cast<double>(Now() - ProbeBegin);
        FResult.Overhead.ProbeSeconds += ProbeNs / kNanosecondsPerSecond;
        State.Used += ProbeNs;
      }
      const int64_t Begin = Now();
      const TInputSet& Set = SetOf(Index);
      CopyInputs(Set, N, Cell.Batch);
      const int64_t Switches = Clock.InvoluntarySwitches();
      const int64_t Cpu = Clock.ThreadCpu();
      const int64_t Start = Clock.Now();
      for (int32_t Place = 0; Place < Cell.Batch; ++Place) {
        State.Method->Sort(FWork + N * static_cast<std::size_t>(Place), Group.N - 1);
      }
      const int64_t Stop = Clock.Now();
      Sample.CpuNanoseconds = Clock.ThreadCpu() - Cpu;
      Sample.InvoluntarySwitches = Clock.InvoluntarySwitches() - Switches;
      Sample.Preempted = Sample.InvoluntarySwitches > 0;
      Sample.BatchNanoseconds = Stop - Start;
      if (State.Plugin)
        ReportPluginSampleEnd(Cell);
      const int64_t VerifyBegin = Now();
      if (!Verify(Index, Set, Repetition, Cell.Batch)) {
        continue;
      }
      uint64_t Hash = 0;
      for (int32_t Place = 0; Place < Cell.Batch; ++Place) {
        Hash = Mix64(Hash ^ Set.Checksum(Place));
      }
      Sample.InputChecksum = Hash;
      const int64_t End = Now();
      FResult.Overhead.SortSeconds +=
          static_cast<double>(Sample.BatchNanoseconds) / kNanosecondsPerSecond;
      FResult.Overhead.VerifySeconds +=
          static_cast<double>(End - VerifyBegin) / kNanosecondsPerSecond;
      Cell.SortNanoseconds += Sample.BatchNanoseconds;
      // The inputs' making is shared by the cells that sort them.
      Cell.EngineNanoseconds +=
          (End - Begin - Sample.BatchNanoseconds) +
          static_cast<int64_t>(PrepareNs / static_cast<double>(Active.size()));
      const double SampleNs =
          static_cast<double>(End - Begin) + PrepareNs / static_cast<double>(Active.size());
      State.Used += SampleNs;
      FEngineNs += SampleNs - static_cast<double>(Sample.BatchNanoseconds);
      FEngineElements += static_cast<double>(Cell.Batch) * static_cast<double>(Cell.N);
      if (Cell.Samples.empty())
        Cell.FromSeconds = SecondsSinceStart(Begin);
      Cell.ToSeconds = SecondsSinceStart(End);
      Sample.Pass = FPass;
      Sample.Process = FOptions.Process;
      Sample.Repetition = Repetition;
      Sample.AtSeconds = SecondsSinceStart(Start);
      Cell.Samples.push_back(Sample);
      UpdateCellStatistics(Cell);

      ++FPassWork;
      State.LastSampleNs = SampleNs;
      AskRatio(Index);
      if (HasEnough(Index)) {
        EndCell(Index);
        // The baseline's cell may have waited for this one alone; when it
        // is yet to sort this repetition, it ends after it, so every
        // sample of this cell has its pair.
        if (State.Baseline && !FStates[*State.Baseline].Done &&
            !FResult.Cells[*State.Baseline].Samples.empty() &&
            FResult.Cells[*State.Baseline].Samples.back().Repetition == Repetition &&
            HasEnough(*State.Baseline))
          EndCell(*State.Baseline);
      } else if (State.Used + SampleNs > State.Share) {
        Resting[Index] = true;
      }
    }
    if (StopRequested())
      return;
    Active.erase(std::remove_if(Active.begin(), Active.end(), Idle), Active.end());
  }
}

void TRunner::CountGroup(const TGroup& Group) {
  if (!FPlan.Policy.CountOperations) {
    return;
  }
  bool InputMade = false;
  for (const std::size_t Index : Group.Cells) {
    TCell& Cell = FResult.Cells[Index];
    const TLabMethod& Method = *FStates[Index].Method;
    if (Cell.Fault) {
      continue;  // its note says why
    }
    if (Cell.Status == TCellStatus::Skipped || Cell.Status == TCellStatus::Partial ||
        StopRequested()) {
      Cell.CountsNote = "not measured";
      continue;
    }
    if (Method.Count == nullptr) {
      Cell.CountsNote = "no counting routine";
      continue;
    }
    const double Predicted =
        Cell.Stats.Count > 0 ? FModel.PredictCount(Method, Cell.Pattern, Cell.N) *
                                   (Cell.Stats.Median /
                                    std::max(1.0, FModel.PredictSort(Method, Cell.Pattern, Cell.N)))
                             : FModel.PredictCount(Method, Cell.Pattern, Cell.N);
    if (FCountBudget && FCountUsed + Predicted > *FCountBudget) {
      char Text[64];
      std::snprintf(Text, sizeof Text, "left uncounted: predicted %.3g s",
                    Predicted / kNanosecondsPerSecond);
      Cell.CountsNote = Text;
      continue;
    }
    if (!InputMade) {
      // The first input of the first repetition: the one every cell sorted first.
      MakeInputs(Group, 0, 1);
      InputMade = true;
    }
    const int64_t Begin = Now();
    const std::span<const int32_t> Input(SetOf(Index).Inputs.data(),
                                         static_cast<std::size_t>(Group.N));
    if (Method.Plugin) {
      CountPluginCell(Index, Input);
    } else {
      Cell.Counts = CountCell(Method, Input);
    }
    const double Took = static_cast<double>(Now() - Begin);
    FCountUsed += Took;
    FResult.Overhead.CountSeconds += Took / kNanosecondsPerSecond;
    FModel.RecordCount(Cell.Stats.Median, Took);
  }
}

void TRunner::CountPluginCell(std::size_t Index, std::span<const int32_t> Input) {
  TCell& Cell = FResult.Cells[Index];
  const TLabMethod& Method = *FStates[Index].Method;
  const int64_t Begin = Now();
  const TTrialResult Trial = RunTrial(
      1,
      [&](std::size_t) {
        const TOperationCounts Counts = Method.Count(Input);
        return std::to_string(Counts.Comparisons) + " " + std::to_string(Counts.Stores) + " " +
               std::to_string(Counts.Moves);
      },
      PluginTimeLimitSeconds(FModel.PredictCount(Method, Cell.Pattern, Cell.N)));
  FWaitedNs += Now() - Begin;
  if (Trial.Fault) {
    Fault(Index, Trial.Fault->Kind, "(counting): " + Trial.Fault->Detail, Input);
    return;
  }
  TCellCounts Counts;
  if (Trial.Payloads.size() != 1 ||
      std::sscanf(Trial.Payloads[0].c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64,
                  &Counts.Counts.Comparisons, &Counts.Counts.Stores, &Counts.Counts.Moves) != 3) {
    Fault(Index, TFaultKind::Crash, "(counting): no counts came back", Input);
    return;
  }
  Counts.Inversions = CountInversions(Input);
  Cell.Counts = Counts;  // no formula: no checks
}

// The program's own methods as CheckStability judges them; a plugin over the
// same inputs, one forked copy for all of them.
std::vector<TStabilityRow> TRunner::StabilityRows() {
  std::vector<TStabilityRow> Rows;
  std::set<std::string> Seen;
  const std::vector<std::vector<int32_t>> Inputs = StabilityInputs(FResult.Seed);
  for (const std::string& Id : FPlan.Methods) {
    if (!Seen.insert(Id).second) {
      continue;
    }
    const TLabMethod& Method = *FindLabMethod(Id);
    if (!Method.Plugin) {
      for (TStabilityRow& Row : CheckStability({Id}, FResult.Seed))
        Rows.push_back(std::move(Row));
      continue;
    }
    if (FFaulted.contains(Id) || Method.Stability == nullptr) {
      continue;
    }
    double Predicted = 0;
    for (const std::vector<int32_t>& Keys : Inputs) {
      Predicted += FModel.PredictSort(Method, "random", static_cast<int32_t>(Keys.size()));
    }
    const int64_t Begin = Now();
    const TTrialResult Trial = RunTrial(
        Inputs.size(),
        [&](std::size_t i) {
          const TStability Result = Method.Stability(Inputs[i]);
          return (Result.Stable ? "stable " : "unstable ") + Result.CounterExample;
        },
        PluginTimeLimitSeconds(Predicted));
    FWaitedNs += Now() - Begin;
    if (Trial.Fault) {
      const std::vector<int32_t>& Keys = Inputs[Trial.Fault->Input];
      TFault Found{
          Id, "stability", Trial.Fault->Kind,
          "(equal keys, input " + std::to_string(Trial.Fault->Input) + "): " + Trial.Fault->Detail,
          ""};
      AttachFaultInput(Found, FOptions.FaultFolder, "stability", Keys);
      FResult.Faults.push_back(Found);
      FFaulted.insert(Id);
      continue;
    }
    TStabilityRow Row{Id, {}, Method.StableExpected};
    for (const std::string& Payload : Trial.Payloads) {
      if (Payload.rfind("unstable ", 0) == 0) {
        Row.Result = TStability{false, Payload.substr(9)};
        break;
      }
    }
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

}  // namespace

void CutShortByFault(TCell& Cell, int32_t MinSamples) {
  Cell.Status = static_cast<int32_t>(Cell.Samples.size()) < MinSamples ? TCellStatus::FewSamples
                                                                       : TCellStatus::Measured;
  Cell.CountsNote = "not counted: the plugin's fault in another cell";
}

int32_t WorkOffsetBytes(uint64_t Seed, int32_t Process) {
  constexpr uint64_t kLines = 64;  // of 64 bytes in a page
  return static_cast<int32_t>(Mix64(Seed ^ Mix64(static_cast<uint64_t>(Process) + 1)) % kLines *
                              64);
}

uint64_t DrawSeed() {
  return Mix64(static_cast<uint64_t>(SystemLabClock().Now()) ^
               static_cast<uint64_t>(std::time(nullptr)));
}

namespace {

TRunResult TRunner::Run() {
  ValidatePlan(FPlan);
  for (const std::string& Id : FPlan.Methods) {
    if (FindLabMethod(Id) == nullptr) {
      throw EPlanError("method \"" + Id +
                       "\" is a plugin that is not loaded here: plans with plugins run in a "
                       "worker (RunInWorker), which loads them");
    }
  }
  const TLabClock& Clock = *FOptions.Clock;
  FResult.Plan = FPlan;
  FResult.Seed = FPlan.Policy.Seed ? *FPlan.Policy.Seed : DrawSeed();
  FResult.StartedUtc = UtcNow();
  FResult.Build = ThisBuild();
  FResult.Machine = ReadMachine();
  const platform::TCpuTimes CpuStart = platform::ReadCpuTimes();
  if (FPlan.Policy.BudgetSeconds) {
    const double Budget = *FPlan.Policy.BudgetSeconds * kNanosecondsPerSecond;
    const double CountShare = FPlan.Policy.CountOperations ? kCountBudgetShare : 0;
    FMeasureBudget = Budget * (1 - CountShare);
    FCountBudget = Budget * CountShare;
  }
  BuildCells();
  FProbe = FOptions.Probe;
  if (!FProbe && FOptions.MeasuringConditions)
    FProbe = [&Clock] { return TimeProbes(Clock); };
  FStateProbe = FOptions.StateProbe;
  if (!FStateProbe && FOptions.MeasuringConditions)
    FStateProbe = [&Clock] { return TimeStateProbe(Clock); };
  {
    const int64_t ProbesBegin = Now();
    const TMeasuringConditions Conditions(FOptions.MeasuringConditions, FOptions.Cpu, FProbe,
                                          FOptions.Process == 0 || !FOptions.Cpu, FProbes);
    FResult.ClockGranularityNs = MeasureGranularity(Clock);
    FMinSampleNs = kSampleGranularities * FResult.ClockGranularityNs;
    if (FProbe) {
      // A fresh process runs slow for a while: measuring starts once the
      // probes agree with themselves, and their last timing is the baseline.
      const TWarmup Warmup = WarmUp(FProbe, Clock, FOptions.WarmupSeconds,
                                    FOptions.Process == 0 ? FOptions.WarmupSteadySeconds : 0.0);
      FProbes.WarmupSeconds = Warmup.Seconds;
      FProbes.WarmupSettled = Warmup.Settled;
      // The run's first timing is its baseline. A process that takes over
      // keeps its own out of the run's: a fresh process's stream probe reads
      // 1.4-1.9x slow for its first tens of milliseconds while its samples
      // run a few per cent slow, and with a process every quarter second
      // those timings marked every cell as measured during a change.
      if (FOptions.Process == 0)
        FProbes.Samples.push_back({FOptions.StartSeconds, Warmup.Last});
    }
    FStartNs = Now();
    FResult.Overhead.ProbeSeconds +=
        static_cast<double>(FStartNs - ProbesBegin) / kNanosecondsPerSecond;
    FLastProbeNs = FStartNs;
    FLastProbeCpuNs = Clock.ThreadCpu();
    FWaitedNs = 0;
    for (FPass = FOptions.FirstPass;
         !StopRequested() && (!FOptions.LastPass || FPass <= *FOptions.LastPass); ++FPass) {
      if (!RunPass())
        break;
    }
    // A stop keeps every sample taken: the cells it cut short are partial;
    // so are those left to the next process after the last pass, also
    // those still waiting for a share, which it will calibrate afresh.
    for (TGroup& Group : FGroups) {
      if (Group.Counted)
        continue;
      for (const std::size_t Index : Group.Cells) {
        if (!FStates[Index].Done && (!FResult.Cells[Index].Samples.empty() || !StopRequested()))
          FResult.Cells[Index].Status = TCellStatus::Partial;
      }
      FinishGroup(Group);
    }
    FResult.ElapsedSeconds = static_cast<double>(Now() - FStartNs) / kNanosecondsPerSecond;
  }
  FResult.Partial = StopRequested();
  // Cells never reached are left out: the partial mark says the run stopped.
  std::vector<TCell> Reached;
  for (std::size_t i = 0; i < FResult.Cells.size(); ++i) {
    if (FStates[i].Done || FResult.Cells[i].Status == TCellStatus::Partial) {
      Reached.push_back(std::move(FResult.Cells[i]));
    }
  }
  FResult.Cells = std::move(Reached);
  if (FProbe) {
    FProbes.Changes = MachineChanges(FProbes.Samples);
    MarkChangedCells(FResult.Cells, FProbes.Changes);
    FResult.Probes = FProbes;
  }
  FResult.Growth = FitRunGrowth(FResult.Cells);
  AddSpread(FResult.Cells, FResult.Seed);
  AddBaselineRatios(FResult.Cells, FPlan.Baseline);
  const bool Unfinished =
      std::any_of(FResult.Cells.begin(), FResult.Cells.end(),
                  [](const TCell& Cell) { return Cell.Status == TCellStatus::Partial; });
  // A process that leaves cells to the next leaves the stability to it too.
  if (!FResult.Partial && !Unfinished) {
    FResult.Stability = StabilityRows();
  }
  FResult.Machine.LoadAtEnd = platform::LoadAverage();
  FResult.Warnings = ConditionWarnings(FResult.Build, FResult.Machine,
                                       StolenPercent(CpuStart, platform::ReadCpuTimes()));
  for (TWarning& Warning : CellWarnings(FResult.Cells)) {
    FResult.Warnings.push_back(std::move(Warning));
  }
  if (FResult.Probes) {
    for (TWarning& Warning : ProbeWarnings(*FResult.Probes))
      FResult.Warnings.push_back(std::move(Warning));
  }
  return FResult;
}

bool TRunner::RunPass() {
  std::vector<std::size_t> Order;
  for (std::size_t g = 0; g < FGroups.size(); ++g) {
    if (!FGroups[g].Counted)
      Order.push_back(g);
  }
  if (Order.empty())
    return false;
  if (FPass > 0) {
    TSplitMix64 Draws(Mix64(FResult.Seed ^ Mix64(static_cast<uint64_t>(FPass))));
    Shuffle(Order, Draws);
  }
  FPassWork = 0;
  for (const std::size_t g : Order) {
    if (StopRequested())
      return false;
    ShareOut();
    VisitGroup(FGroups[g], FPass == 0 ? 1 : kSamplesPerPass);
    if (StopRequested())
      return false;
    const bool Finished = std::all_of(FGroups[g].Cells.begin(), FGroups[g].Cells.end(),
                                      [this](std::size_t Index) { return FStates[Index].Done; });
    if (Finished)
      FinishGroup(FGroups[g]);
    else
      ReportVisit(FGroups[g]);
  }
  ProbeMachine(true);
  if (FPassWork == 0) {
    EndOpenCells();
    return false;
  }
  return true;
}

void TRunner::FinishGroup(TGroup& Group) {
  CountGroup(Group);
  Group.Counted = true;
  if (FOptions.Observer == nullptr)
    return;
  // A cell left to the next process is not handed on: it is not finished.
  for (const std::size_t Index : Group.Cells) {
    if (FStates[Index].Done ||
        (StopRequested() && FResult.Cells[Index].Status == TCellStatus::Partial))
      FOptions.Observer->OnCell(FResult.Cells[Index]);
  }
}

void TRunner::ReportVisit(const TGroup& Group) const {
  if (FOptions.Observer == nullptr)
    return;
  std::vector<TCell> Provisional;
  for (const std::size_t i : Group.Cells) {
    // A cell finished before the rest of its group is handed on too: it is
    // counted and final only with the group, and a worker that dies
    // meanwhile must not take its samples along.
    const TCell& Cell = FResult.Cells[i];
    if (Cell.Samples.empty())
      continue;
    Provisional.push_back(Cell);
    Provisional.back().Status = TCellStatus::Partial;
  }
  FOptions.Observer->OnPass(FPass, Provisional);
}

void TRunner::ProbeMachine(bool Force) {
  if (!FProbe)
    return;
  const int64_t At = Now();
  if (!Force &&
      static_cast<double>(At - FLastProbeNs) < kProbeIntervalSeconds * kNanosecondsPerSecond)
    return;
  const int64_t Cpu = FOptions.Clock->ThreadCpu();
  const double Wall = static_cast<double>(At - FLastProbeNs - FWaitedNs);
  const double OffCpu =
      Wall > 0 ? std::max(0.0, 1 - static_cast<double>(Cpu - FLastProbeCpuNs) / Wall) * 100 : 0;
  FProbes.Samples.push_back({SecondsSinceStart(At), FProbe(), OffCpu});
  FLastProbeNs = Now();
  FResult.Overhead.ProbeSeconds += static_cast<double>(FLastProbeNs - At) / kNanosecondsPerSecond;
  FLastProbeCpuNs = FOptions.Clock->ThreadCpu();
  FWaitedNs = 0;
}

}  // namespace

TRunResult RunPlan(const TPlan& Plan, const TRunOptions& Options) {
  TRunner Runner(Plan, Options);
  return Runner.Run();
}

}  // namespace sortbench::lab
