// What the speed probes' timings say about the machine (the timing itself
// is lab/measure/Probes.h): whether two timings agree within the probes'
// noise, how much slower one ran, which CPU is the fastest, when a run's
// machine changed, and the warnings that follow. Plain arithmetic on
// recorded figures, so comparisons of records use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lab/record/Comparison.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// Every probe of B within its threshold (kProbeThresholdsPercent) of A's.
bool ProbesAgree(const TProbeTimes& A, const TProbeTimes& B);
// How much slower B runs than A over all probes: the geometric mean of
// their ratios, in percent (negative: faster).
double ProbeSlowdownPercent(const TProbeTimes& A, const TProbeTimes& B);
// Each probe's median over Samples (none: no samples).
std::optional<TProbeTimes> MedianProbeTimes(const std::vector<TProbeSample>& Samples);

// The CPU to measure on: the fastest by the probes (the least geometric
// mean of each probe's time over its best on any CPU) of those other work
// left quiet (below kBusyCpuPercent; all of them when none is). Throws
// std::invalid_argument for no CPUs.
std::size_t FastestCpu(const std::vector<TCpuProbe>& Cpus);
// The same by the probes alone, busy or not.
std::size_t FastestCpuByProbes(const std::vector<TCpuProbe>& Cpus);

// The spans in which a probe left the run's usual speed (each probe's median
// over the run's timings) by more than its threshold, or the thread lost
// more than kOffCpuThresholdPercent of its CPU: from the last timing that
// agreed (the first timing, if none did before) to the next that agrees
// again (or the last timing).
std::vector<TMachineChange> MachineChanges(const std::vector<TProbeSample>& Samples);

// A CPU is called slower than the one measured on when its probes disagree
// and together (their geometric mean) run at least this much slower:
// compare's margin, what a machine may move as a whole.
inline constexpr double kCpusDifferPercent = TCompareOptions{}.MarginPercent;

// The warnings the probes call for: CPUs that differ beyond the noise, the
// fastest CPU busy with other work (passed over, or measured on as asked),
// a warm-up that ran out of time, each change of the machine.
std::vector<TWarning> ProbeWarnings(const TProbes& Probes);

// The state probes of a cell's two sides (each sample's, lab/measure/
// Probes.h) differ beyond their noise at this much: their medians in quiet
// runs stay within 3% of each other, and the host's other work on the core
// doubles them.
inline constexpr double kStateShiftPercent = 10;

// How much slower the machine ran at Candidate's samples than at
// Baseline's by their state probes: the ratio of their medians, in percent.
// None when either side has fewer than MinSamples samples with one.
std::optional<double> StateShiftPercent(const TCell& Baseline, const TCell& Candidate,
                                        std::size_t MinSamples);

// The core's clock under a whole run by its state probes: the mean of the
// middle half of every sample's state timing, finer than their median,
// which a clock of 10 ns steps rounds; none when no sample has one.
std::optional<double> RunStateNs(const TRunResult& Run);

// Between two runs whose state probes' RunStateNs differ by this much or
// more, the core's clock moved: in quiet runs of one hour here they moved
// by up to 3.5%, and the runs' sorting times with them (r = 0.89 over 18
// runs); between runs that moved less, judging over the probe gained
// nothing and added the probe's own noise.
inline constexpr double kClockShiftPercent = 0.5;

// A cell with at least this share of its samples taken during a change is
// marked: its samples spread over the run's passes, and a median moves
// little with fewer in a slow spell.
inline constexpr double kChangedSampleShare = 0.2;

// Marks the cells with kChangedSampleShare of their samples or more taken
// during a change, and returns how many.
int32_t MarkChangedCells(std::vector<TCell>& Cells, const std::vector<TMachineChange>& Changes);

}  // namespace sortbench::lab
