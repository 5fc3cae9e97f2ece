/*
 * Turns speed-probe timings into judgements about the machine. Two comparisons carry most of it: a
 * per-probe check against thresholds, and one overall slowdown from the geometric mean of the
 * probes' ratios. Choosing a CPU, finding the spans in which the machine changed, and wording the
 * warnings build on one or both. The span list is consumed twice, read from the probes record for
 * the warnings and passed in to mark the cells sampled during a span. Two further functions work
 * on the state timings stored with the samples instead. Only the marking step alters its input.
 */
#include "lab/analysis/MachineSpeed.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sortbench::lab {

// The change is measured relative to A, so swapping the arguments can alter the verdict: 100 to
// 110 is 10%, 110 to 100 only about 9.1%. A probe whose time in A is not positive is skipped.
bool ProbesAgree(const TProbeTimes& A, const TProbeTimes& B) {
  for (std::size_t Probe = 0; Probe < kProbeCount; ++Probe) {
    if (A[Probe] > 0 && std::abs(B[Probe] / A[Probe] - 1) * 100 > kProbeThresholdsPercent[Probe])
      return false;
  }
  return true;
}

// Averaging logarithms lets opposite changes cancel: ratios of 2 and 0.5 give 0%. A probe counts
// only with a positive time on both sides, and if none does the result is 0, which also avoids
// dividing by zero.
double ProbeSlowdownPercent(const TProbeTimes& A, const TProbeTimes& B) {
  double LogSum = 0;
  int Counted = 0;
  for (std::size_t Probe = 0; Probe < kProbeCount; ++Probe) {
    if (A[Probe] > 0 && B[Probe] > 0) {
      LogSum += std::log(B[Probe] / A[Probe]);
      ++Counted;
    }
  }
  return Counted == 0 ? 0 : (std::exp(LogSum / Counted) - 1) * 100;
}

std::optional<TProbeTimes> MedianProbeTimes(const std::vector<TProbeSample>& Samples) {
  if (Samples.empty())
    return std::nullopt;
  TProbeTimes Result{};
  std::vector<double> Values(Samples.size());
  for (std::size_t Probe = 0; Probe < kProbeCount; ++Probe) {
    for (std::size_t i = 0; i < Samples.size(); ++i)
      Values[i] = Samples[i].Times[Probe];
    // The upper median for an even count: of four values, index 2, the third smallest. Each probe
    // is taken separately, so the result may combine times from different samples.
    const auto Middle = Values.begin() + static_cast<std::ptrdiff_t>(Values.size() / 2);
    std::nth_element(Values.begin(), Middle, Values.end());
    Result[Probe] = *Middle;
  }
  return Result;
}

namespace {

// A CPU without a figure for other work is treated as having 0%.
bool Busy(const TCpuProbe& Cpu) {
  return Cpu.OthersPercent.value_or(0) >= kBusyCpuPercent;
}

// The fastest of Cpus; SkipBusy: of those other work left quiet, if any.
std::size_t FastestOf(const std::vector<TCpuProbe>& Cpus, bool SkipBusy) {
  if (Cpus.empty())
    throw std::invalid_argument("no CPUs to choose from");
  // When every CPU is busy the filter is dropped, so at least one CPU is considered below and
  // Fastest holds a value at the return.
  SkipBusy = SkipBusy && !std::all_of(Cpus.begin(), Cpus.end(), Busy);
  TProbeTimes Best = Cpus[0].Times;
  // The yardstick takes each probe's best time on any CPU, busy ones included. With two probes,
  // CPUs at {10, 20} and {12, 18} give a best of {10, 18}; they are about 5.4% and 9.5% slower, so
  // the first wins.
  for (const TCpuProbe& Cpu : Cpus) {
    for (std::size_t Probe = 0; Probe < kProbeCount; ++Probe)
      Best[Probe] = std::min(Best[Probe], Cpu.Times[Probe]);
  }
  std::optional<std::size_t> Fastest;
  double FastestSlowdown = 0;
  for (std::size_t i = 0; i < Cpus.size(); ++i) {
    if (SkipBusy && Busy(Cpus[i]))
      continue;
    const double Slowdown = ProbeSlowdownPercent(Best, Cpus[i].Times);
    // Strictly less, so the lower index wins a tie.
    if (!Fastest || Slowdown < FastestSlowdown) {
      Fastest = i;
      FastestSlowdown = Slowdown;
    }
  }
  return *Fastest;
}

}  // namespace

std::size_t FastestCpu(const std::vector<TCpuProbe>& Cpus) {
  return FastestOf(Cpus, true);
}

std::size_t FastestCpuByProbes(const std::vector<TCpuProbe>& Cpus) {
  return FastestOf(Cpus, false);
}

std::vector<TMachineChange> MachineChanges(const std::vector<TProbeSample>& Samples) {
  std::vector<TMachineChange> Changes;
  if (Samples.size() < 2)
    return Changes;
  // The run's usual speed, not its first timing: a first timing caught in a
  // slow moment of the machine would make the rest of the run a change.
  const TProbeTimes Baseline = *MedianProbeTimes(Samples);
  std::optional<TMachineChange> Open;
  std::vector<double> Slowdowns;  // of the timings in the open span
  // Needs an open span with at least one slowdown; the loop below opens a span and records its
  // first slowdown in the same step. The span's percentage is the upper median of its timings.
  const auto Close = [&](double At) {
    Open->ToSeconds = At;
    std::sort(Slowdowns.begin(), Slowdowns.end());
    Open->Percent = Slowdowns[Slowdowns.size() / 2];
    Changes.push_back(*Open);
    Open.reset();
    Slowdowns.clear();
  };
  for (std::size_t i = 0; i < Samples.size(); ++i) {
    // The cap of 99 keeps the divisor 100 - OffCpu at 1 or more.
    const double OffCpu = std::clamp(Samples[i].OffCpuPercent, 0.0, 99.0);
    const bool Changed =
        !ProbesAgree(Baseline, Samples[i].Times) || OffCpu > kOffCpuThresholdPercent;
    if (Changed) {
      // The span starts at the previous timing, the last that agreed, since the change came
      // somewhere after it. A span can therefore start at the very moment the one before it ended.
      if (!Open)
        Open = TMachineChange{Samples[i == 0 ? 0 : i - 1].AtSeconds, 0, 0};
      // Half the CPU taken by others makes a second of work take two.
      const double Slowdown = ProbeSlowdownPercent(Baseline, Samples[i].Times);
      // The larger of the two effects is taken, not their sum. With 20% of the CPU lost, the
      // second is 100 / 80 - 1, or 25%.
      Slowdowns.push_back(OffCpu > kOffCpuThresholdPercent
                              ? std::max(Slowdown, (100 / (100 - OffCpu) - 1) * 100)
                              : Slowdown);
    } else if (Open) {
      Close(Samples[i].AtSeconds);
    }
  }
  if (Open)
    Close(Samples.back().AtSeconds);
  return Changes;
}

std::vector<TWarning> ProbeWarnings(const TProbes& Probes) {
  std::vector<TWarning> Warnings;
  // If the chosen CPU is not in the list, both CPU warnings are left out.
  const auto Chosen = std::find_if(Probes.Cpus.begin(), Probes.Cpus.end(),
                                   [&](const TCpuProbe& Cpu) { return Cpu.Cpu == Probes.Cpu; });
  if (Chosen != Probes.Cpus.end()) {
    const TCpuProbe* Slowest = &*Chosen;
    double SlowestPercent = 0;
    for (const TCpuProbe& Cpu : Probes.Cpus) {
      const double Percent = ProbeSlowdownPercent(Chosen->Times, Cpu.Times);
      if (Percent > SlowestPercent && Percent >= kCpusDifferPercent &&
          !ProbesAgree(Chosen->Times, Cpu.Times)) {
        Slowest = &Cpu;
        SlowestPercent = Percent;
      }
    }
    if (Slowest != &*Chosen) {
      // The warning carries a ratio, not a percentage: 25% slower becomes 1.25. Its text names the
      // slower CPU first, then the one measured on.
      const double Ratio = 1 + SlowestPercent / 100;
      Warnings.push_back({TWarningKind::CpusDiffer, Ratio,
                          std::to_string(Slowest->Cpu) + " " + std::to_string(Chosen->Cpu) +
                              (Probes.CpuAsked ? " asked" : "")});
    }
  }
  if (Chosen != Probes.Cpus.end()) {
    // The CPU the probes alone favour, if other work kept it busy: passed
    // over for a quieter one, or measured on as the user asked.
    const TCpuProbe& Fastest = Probes.Cpus[FastestCpuByProbes(Probes.Cpus)];
    const TCpuProbe& Named = Probes.CpuAsked ? *Chosen : Fastest;
    if (Busy(Named)) {
      Warnings.push_back({TWarningKind::CpuBusy, *Named.OthersPercent,
                          std::to_string(Named.Cpu) + " " + std::to_string(Chosen->Cpu) +
                              (Probes.CpuAsked ? " asked" : "")});
    }
  }
  if (!Probes.WarmupSettled)
    Warnings.push_back({TWarningKind::NotSettled, Probes.WarmupSeconds, ""});
  // Spans less than a probing interval apart (an agreeing timing or two
  // between slow ones) are one spell to the reader: one warning, with the
  // largest change of its parts.
  for (std::size_t i = 0; i < Probes.Changes.size();) {
    TMachineChange Spell = Probes.Changes[i];
    // The spell's end moves as spans join, so a chain of close spans merges even when its first
    // and last lie far apart. The inner loop also advances the outer index.
    for (++i; i < Probes.Changes.size() &&
              Probes.Changes[i].FromSeconds < Spell.ToSeconds + kProbeIntervalSeconds;
         ++i) {
      Spell.ToSeconds = std::max(Spell.ToSeconds, Probes.Changes[i].ToSeconds);
      // Compared by size but stored with its sign, so -30 replaces 20.
      if (std::abs(Probes.Changes[i].Percent) > std::abs(Spell.Percent))
        Spell.Percent = Probes.Changes[i].Percent;
    }
    char Span[64];
    std::snprintf(Span, sizeof Span, "%.1f %.1f", Spell.FromSeconds, Spell.ToSeconds);
    Warnings.push_back({TWarningKind::MachineChanged, Spell.Percent, Span});
  }
  return Warnings;
}

std::optional<double> StateShiftPercent(const TCell& Baseline, const TCell& Candidate,
                                        std::size_t MinSamples) {
  const auto StateMedian = [MinSamples](const TCell& Cell) -> std::optional<double> {
    std::vector<double> Times;
    for (const TSample& Sample : Cell.Samples) {
      if (Sample.StateNs > 0)
        Times.push_back(Sample.StateNs);
    }
    // The separate empty check protects the dereference below when MinSamples is 0.
    if (Times.empty() || Times.size() < MinSamples)
      return std::nullopt;
    const auto Middle = Times.begin() + static_cast<std::ptrdiff_t>(Times.size() / 2);
    std::nth_element(Times.begin(), Middle, Times.end());
    return *Middle;
  };
  const std::optional<double> A = StateMedian(Baseline);
  const std::optional<double> B = StateMedian(Candidate);
  if (!A || !B)
    return std::nullopt;
  return (*B / *A - 1) * 100;
}

std::optional<double> RunStateNs(const TRunResult& Run) {
  std::vector<double> Times;
  for (const TCell& Cell : Run.Cells) {
    for (const TSample& Sample : Cell.Samples) {
      if (Sample.StateNs > 0)
        Times.push_back(Sample.StateNs);
    }
  }
  if (Times.empty())
    return std::nullopt;
  std::sort(Times.begin(), Times.end());
  // Ten timings give a Quarter of 2, so the six at indices 2 to 7 are averaged. At least half the
  // timings remain, so the divisor is never zero.
  const std::size_t Quarter = Times.size() / 4;
  double Sum = 0;
  for (std::size_t i = Quarter; i < Times.size() - Quarter; ++i)
    Sum += Times[i];
  return Sum / static_cast<double>(Times.size() - 2 * Quarter);
}

int32_t MarkChangedCells(std::vector<TCell>& Cells, const std::vector<TMachineChange>& Changes) {
  int32_t Marked = 0;
  for (TCell& Cell : Cells) {
    const auto Inside =
        std::count_if(Cell.Samples.begin(), Cell.Samples.end(), [&Changes](const TSample& Sample) {
          return std::any_of(Changes.begin(), Changes.end(),
                             [&Sample](const TMachineChange& Change) {
                               return Sample.AtSeconds >= Change.FromSeconds &&
                                      Sample.AtSeconds <= Change.ToSeconds;
                             });
        });
    // Without the check for Inside > 0, a cell with no samples would pass as 0 >= 0. Samples
    // exactly on a span's ends count as inside, and one lying in two spans counts once.
    if (Inside > 0 && static_cast<double>(Inside) >=
                          kChangedSampleShare * static_cast<double>(Cell.Samples.size())) {
      Cell.MachineChanged = true;
      ++Marked;
    }
  }
  return Marked;
}

}  // namespace sortbench::lab
