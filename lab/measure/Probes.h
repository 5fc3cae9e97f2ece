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

#include "lab/measure/Clock.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// "branchy": a quick sort of 1000 values (branch prediction, small data),
// taken in turn from 64 fixed arrays; "stream": a sum over 256 KiB (the
// caches' and memory's bandwidth, which a busy neighbour shares); "chain":
// dependent multiplications (the core's own speed).
extern const std::array<const char*, kProbeCount> kProbeNames;

// Each probe's time in ns: the median of a few repetitions.
TProbeTimes TimeProbes(const TLabClock& Clock);

// Timing the probes: the system's, or a test's fake.
using TProbeTimer = std::function<TProbeTimes()>;

// Every probe of B within its threshold (kProbeThresholdsPercent) of A's.
bool ProbesAgree(const TProbeTimes& A, const TProbeTimes& B);
// How much slower B runs than A over all probes: the geometric mean of
// their ratios, in percent (negative: faster).
double ProbeSlowdownPercent(const TProbeTimes& A, const TProbeTimes& B);
// Each probe's median over Samples (none: no samples).
std::optional<TProbeTimes> MedianProbeTimes(const std::vector<TProbeSample>& Samples);

// The CPU to measure on: the fastest by the probes (the least geometric
// mean of each probe's time over its best on any CPU). Throws
// std::invalid_argument for no CPUs.
std::size_t FastestCpu(const std::vector<TCpuProbe>& Cpus);

// Times the probes on each CPU in turn, pinning the calling thread there
// (Pin), a few rounds each, keeping each probe's best; the thread's pin is
// left to the caller.
std::vector<TCpuProbe> ProbeCpus(const std::vector<int>& Cpus, const TProbeTimer& Probe,
                                 const std::function<void(int Cpu)>& Pin);

// The warm-up: times the probes until two timings in a row agree within
// their thresholds, or MaxSeconds have passed. Returns the seconds
// it took (Clock) and the last timing.
struct TWarmup {
  double Seconds = 0;
  bool Settled = false;  // false: it ran out of time
  TProbeTimes Last{};
};
TWarmup WarmUp(const TProbeTimer& Probe, const TLabClock& Clock, double MaxSeconds);

// The spans in which a probe left the run's first timing (its baseline,
// taken after the warm-up) by more than its threshold: from the last timing
// that agreed to the next that agrees again (or the last timing).
std::vector<TMachineChange> MachineChanges(const std::vector<TProbeSample>& Samples);

// The warnings the probes call for: CPUs that differ beyond the noise, a
// warm-up that ran out of time, each change of the machine.
std::vector<TWarning> ProbeWarnings(const TProbes& Probes);

// Marks the cells measured (in part) during a change, and returns how many.
int32_t MarkChangedCells(std::vector<TCell>& Cells, const std::vector<TMachineChange>& Changes);

}  // namespace sortbench::lab
