#include "lab/measure/Probes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "lab/plan/SplitMix64.h"
#include "platform/Machine.h"

namespace sortbench::lab {
namespace {

constexpr std::size_t kBranchyValues = 1000;
constexpr std::size_t kStreamValues = 256 * 1024 / sizeof(int32_t);
// The sorting probes take their inputs in turn from this many fixed arrays:
// one input sorted again and again would teach the branch predictor its
// every branch, and the probe would time the predictor's memory (half the
// time of a sort of fresh data) instead of the machine.
constexpr std::size_t kInputs = 64;
// Each timing is the median of this many repetitions of each probe.
constexpr int kRepetitions = 5;
constexpr int kUntimedRounds = 2;
// Rounds of timings a CPU gets when CPUs are compared; each probe's best counts.
constexpr int kCpuRounds = 3;

// Where the probes' results go, so that no compiler drops their work.
volatile int64_t Sink = 0;

struct TProbeData {
  std::vector<int32_t> Branchy;  // kInputs arrays, one after the other
  std::vector<int32_t> Stream;
};

// Which of the fixed inputs the sorting probes take next.
std::size_t NextInput = 0;

// The same values in every run: a fixed seed.
const TProbeData& ProbeData() {
  static const TProbeData Data = [] {
    TProbeData Made;
    TSplitMix64 Random(0x5eed'9e37'79b9'7f4bULL);
    const auto Fill = [&](std::vector<int32_t>& Values, std::size_t Count) {
      Values.resize(Count);
      for (int32_t& Value : Values)
        Value = static_cast<int32_t>(Random.Next() >> 33);
    };
    Fill(Made.Branchy, kBranchyValues * kInputs);
    Fill(Made.Stream, kStreamValues);
    return Made;
  }();
  return Data;
}

void QuickSortProbe(int32_t* A, int64_t Low, int64_t High) {
  while (Low < High) {
    const int32_t Pivot = A[(Low + High) / 2];
    int64_t i = Low, j = High;
    while (i <= j) {
      while (A[i] < Pivot)
        ++i;
      while (A[j] > Pivot)
        --j;
      if (i <= j)
        std::swap(A[i++], A[j--]);
    }
    if (j - Low < High - i) {
      QuickSortProbe(A, Low, j);
      Low = i;
    } else {
      QuickSortProbe(A, i, High);
      High = j;
    }
  }
}

// A chain of dependent multiplications and shifts: the core's own speed,
// with no memory and no branch to predict.
uint64_t ChainProbe(uint64_t Seed) {
  uint64_t Value = Seed;
  for (int i = 0; i < 4000; ++i)
    Value = Mix64(Value);
  return Value;
}

int64_t StreamProbe(const int32_t* Values, std::size_t Count) {
  int64_t Sum = 0;
  for (std::size_t i = 0; i < Count; ++i)
    Sum += Values[i];
  return Sum;
}

int64_t StreamProbe(const std::vector<int32_t>& Values) {
  return StreamProbe(Values.data(), Values.size());
}

double Median(std::array<double, kRepetitions> Values) {
  std::nth_element(Values.begin(), Values.begin() + kRepetitions / 2, Values.end());
  return Values[kRepetitions / 2];
}

}  // namespace

double TimeStateProbe(const TLabClock& Clock) {
  constexpr std::size_t kStateValues = 4096 / sizeof(int32_t);
  constexpr int kStateRounds = 8;
  const std::vector<int32_t>& Values = ProbeData().Stream;
  // An untimed round first: whatever the sample before left in the caches,
  // the timed rounds read from the first level.
  int64_t Sum = StreamProbe(Values.data(), kStateValues);
  asm volatile("" ::: "memory");
  const int64_t Start = Clock.Now();
  for (int Round = 0; Round < kStateRounds; ++Round) {
    Sum += StreamProbe(Values.data(), kStateValues);
    // Each round reads the values again: the sum of one is no promise of the next.
    asm volatile("" ::: "memory");
  }
  const int64_t Stop = Clock.Now();
  Sink = Sink + Sum;
  return static_cast<double>(Stop - Start);
}

std::vector<int> MeasuringCpus() {
  return platform::AllowedCpus();
}

const std::array<const char*, kProbeCount> kProbeNames = {"branchy", "stream", "chain"};

TProbeTimes TimeProbes(const TLabClock& Clock) {
  const TProbeData& Data = ProbeData();
  std::vector<int32_t> Work;
  Work.reserve(kBranchyValues);
  std::array<std::array<double, kRepetitions>, kProbeCount> Times{};
  // Untimed rounds first: the sort's branches are then predicted as well
  // as fresh data allows whatever ran before, and timings taken between
  // cells compare with those taken back to back.
  for (int Round = 0; Round < kUntimedRounds; ++Round) {
    const std::size_t Input = NextInput++ % kInputs;
    const auto Branchy = Data.Branchy.begin() + static_cast<std::ptrdiff_t>(Input * kBranchyValues);
    Work.assign(Branchy, Branchy + kBranchyValues);
    QuickSortProbe(Work.data(), 0, static_cast<int64_t>(Work.size()) - 1);
    Sink = Sink + Work[Work.size() / 2] + StreamProbe(Data.Stream) +
           static_cast<int64_t>(ChainProbe(Input) & 0xffff);
  }
  for (int Round = 0; Round < kRepetitions; ++Round) {
    const std::size_t Input = NextInput++ % kInputs;
    const auto Branchy = Data.Branchy.begin() + static_cast<std::ptrdiff_t>(Input * kBranchyValues);
    Work.assign(Branchy, Branchy + kBranchyValues);
    int64_t Start = Clock.Now();
    QuickSortProbe(Work.data(), 0, static_cast<int64_t>(Work.size()) - 1);
    Times[0][Round] = static_cast<double>(Clock.Now() - Start);
    Sink = Sink + Work[Work.size() / 2];

    Start = Clock.Now();
    const int64_t Sum = StreamProbe(Data.Stream);
    Times[1][Round] = static_cast<double>(Clock.Now() - Start);
    Sink = Sink + Sum;

    Start = Clock.Now();
    const uint64_t Chain = ChainProbe(Input);
    Times[2][Round] = static_cast<double>(Clock.Now() - Start);
    Sink = Sink + static_cast<int64_t>(Chain & 0xffff);
  }
  TProbeTimes Result{};
  for (std::size_t Probe = 0; Probe < kProbeCount; ++Probe)
    Result[Probe] = Median(Times[Probe]);
  return Result;
}

std::vector<TCpuProbe> ProbeCpus(const std::vector<int>& Cpus, const TProbeTimer& Probe,
                                 const std::function<void(int Cpu)>& Pin) {
  std::vector<TCpuProbe> Probed;
  for (const int Cpu : Cpus)
    Probed.push_back({Cpu, {}, std::nullopt});
  // Rounds over all CPUs rather than one CPU at a time: a slow spell of the
  // machine then falls on every CPU alike.
  for (int Round = 0; Round < kCpuRounds; ++Round) {
    for (TCpuProbe& Cpu : Probed) {
      Pin(Cpu.Cpu);
      const TProbeTimes Times = Probe();
      for (std::size_t i = 0; i < kProbeCount; ++i)
        Cpu.Times[i] = Round == 0 ? Times[i] : std::min(Cpu.Times[i], Times[i]);
    }
  }
  return Probed;
}

void NoteOtherWork(std::vector<TCpuProbe>& Cpus, const std::vector<platform::TTaskTime>& Before,
                   const std::vector<platform::TTaskTime>& After, double Seconds,
                   const std::function<int(int64_t Task)>& CpuOf) {
  std::unordered_map<int64_t, uint64_t> Earlier;
  for (const platform::TTaskTime& Task : Before)
    Earlier[Task.Task] = Task.RunNs;
  std::unordered_map<int, double> Ran;  // ns per CPU
  for (const platform::TTaskTime& Task : After) {
    const auto Found = Earlier.find(Task.Task);
    const uint64_t From = Found == Earlier.end() ? 0 : Found->second;
    if (Task.RunNs > From)
      Ran[CpuOf(Task.Task)] += static_cast<double>(Task.RunNs - From);
  }
  for (TCpuProbe& Cpu : Cpus) {
    Cpu.OthersPercent = Seconds > 0 ? std::min(100.0, Ran[Cpu.Cpu] / (Seconds * 1e9) * 100) : 0.0;
  }
}

TWarmup WarmUp(const TProbeTimer& Probe, const TLabClock& Clock, double MaxSeconds,
               double SteadySeconds) {
  const int64_t Start = Clock.Now();
  const auto Elapsed = [&] { return static_cast<double>(Clock.Now() - Start) * 1e-9; };
  TWarmup Warmup;
  Warmup.Last = Probe();
  TProbeTimes Best = Warmup.Last;
  double BestAt = Elapsed();
  while (Elapsed() < MaxSeconds) {
    const TProbeTimes Next = Probe();
    bool Improved = false;
    for (std::size_t i = 0; i < kProbeCount; ++i) {
      Improved = Improved || Next[i] < Best[i] * (1 - kWarmupImprovementPercent / 100);
      Best[i] = std::min(Best[i], Next[i]);
    }
    if (Improved)
      BestAt = Elapsed();
    const bool Settled = ProbesAgree(Warmup.Last, Next) && Elapsed() - BestAt >= SteadySeconds;
    Warmup.Last = Next;
    if (Settled) {
      Warmup.Settled = true;
      break;
    }
  }
  Warmup.Seconds = Elapsed();
  return Warmup;
}

}  // namespace sortbench::lab
