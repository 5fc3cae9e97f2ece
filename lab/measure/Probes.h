// Speed probes: three small fixed workloads, the same in every run, each a
// few tens of microseconds, that react to different parts of the machine.
// They are timed on every CPU before a run (to choose where to measure),
// until they settle (the warm-up), and between cells through the run, so a
// change of the machine is told apart from a change of the code measured.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab/analysis/MachineSpeed.h"
#include "lab/measure/Clock.h"
#include "lab/record/Results.h"
#include "platform/Machine.h"

namespace sortbench::lab {

// "branchy": a quick sort of 1000 values (branch prediction, small data),
// taken in turn from 64 fixed arrays; "stream": a sum over 256 KiB (the
// caches' and memory's bandwidth, which a busy neighbour shares); "chain":
// dependent multiplications (the core's own speed).
extern const std::array<const char*, kProbeCount> kProbeNames;

// Each probe's time in ns: the median of a few repetitions.
TProbeTimes TimeProbes(const TLabClock& Clock);

// The state probe, timed before every sample: a sum over 4 KiB, eight times
// over (about 3 us), the core's throughput at that moment. The host's other
// work on the same core halves it for tens to hundreds of milliseconds, and
// the sorts that run at the core's full throughput with it (straight
// insertion, selection, bubble), while the chain probe does not move; the
// speed probes, timed a second apart, miss most such spells. Time in ns.
double TimeStateProbe(const TLabClock& Clock);

// The CPUs a run may measure on (this process's), ascending.
std::vector<int> MeasuringCpus();

// Timing the probes: the system's, or a test's fake.
using TProbeTimer = std::function<TProbeTimes()>;

// Times the probes on each CPU in turn, pinning the calling thread there
// (Pin), a few rounds each, keeping each probe's best; the thread's pin is
// left to the caller.
std::vector<TCpuProbe> ProbeCpus(const std::vector<int>& Cpus, const TProbeTimer& Probe,
                                 const std::function<void(int Cpu)>& Pin);

// Each of Cpus' share of Seconds that other processes ran on it, by the
// run time their tasks gained between two readings (platform::
// OtherTasksTimes), each counted on the CPU it last ran on (CpuOf: platform::
// TaskCpu, asked only of the tasks that ran); a task first seen in After
// counts with all its run time. Fills Cpu.OthersPercent.
void NoteOtherWork(std::vector<TCpuProbe>& Cpus, const std::vector<platform::TTaskTime>& Before,
                   const std::vector<platform::TTaskTime>& After, double Seconds,
                   const std::function<int(int64_t Task)>& CpuOf);

// The warm-up: times the probes until two timings in a row agree within
// their thresholds and no probe has got faster by kWarmupImprovementPercent
// for SteadySeconds, or MaxSeconds have passed. Two slow timings agree with
// each other: a CPU that was idle can run at half speed for up to a few
// hundred milliseconds once work comes to it, then speeds up within tens.
// Returns the seconds it took (Clock) and the last timing.
inline constexpr double kWarmupImprovementPercent = 10;
// By default the run's first process waits this long without a probe
// getting faster (its CPU was idle before); one that takes over comes to a
// CPU busy until a moment ago.
inline constexpr double kFirstWarmupSteadySeconds = 0.05;
struct TWarmup {
  double Seconds = 0;
  bool Settled = false;  // false: it ran out of time
  TProbeTimes Last{};
};
TWarmup WarmUp(const TProbeTimer& Probe, const TLabClock& Clock, double MaxSeconds,
               double SteadySeconds = 0);

}  // namespace sortbench::lab
