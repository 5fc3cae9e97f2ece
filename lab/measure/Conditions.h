// The conditions a run measures under: the machine's facts, read at the
// start and the end, and the warnings they call for. Warnings are data;
// each front end words them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lab/record/BuildInfo.h"
#include "lab/record/Results.h"
#include "platform/Machine.h"

namespace sortbench::lab {

TMachine ReadMachine();

// The load average per CPU above which the machine counts as busy.
inline constexpr double kBusyLoadPerCpu = 0.5;
// Stolen time above this share of the run is worth a warning.
inline constexpr double kStolenTimeWarningPercent = 1.0;

// Percent of the CPU time between two readings that the hypervisor took;
// none when the system does not tell.
std::optional<double> StolenPercent(const platform::TCpuTimes& Start,
                                    const platform::TCpuTimes& End);

// The warnings about the build and the machine: not optimised, sanitizers,
// a governor other than "performance", a busy machine, stolen time.
std::vector<TWarning> ConditionWarnings(const TBuildInfo& Build, const TMachine& Machine,
                                        std::optional<double> StolenTimePercent);

// The warnings about the cells: unstable, few samples, skipped, preempted.
std::vector<TWarning> CellWarnings(const std::vector<TCell>& Cells);

// One line of plain English per warning, for the command line and logs.
std::string DescribeWarning(const TWarning& Warning);

}  // namespace sortbench::lab
