/*
 * Turns readings of the machine and a run's cells into warnings, and warnings into sentences.
 * ReadMachine's snapshot and StolenPercent's result go into ConditionWarnings, while CellWarnings
 * works from the cells alone. Both pack each finding as a kind, a number and a detail string, and
 * what the number and the string mean depends on the kind. DescribeWarning is the place where they
 * are unpacked again, so a change to how a kind is filled must be matched in its case there. It
 * also words kinds that are not created here, such as CpusDiffer and PluginPrinted. The functions
 * share no mutable state.
 */
#include "lab/measure/Conditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sortbench::lab {
namespace {

// 120337 -> "120,337".
std::string GroupedDigits(int64_t Value) {
  std::string Digits = std::to_string(Value < 0 ? -Value : Value);
  // The index is signed because a short number starts it at or below zero: "12" gives -1 and the
  // loop does not run. Going from right to left keeps the positions still to come valid after each
  // insertion: "1234567" gets its commas at 4, then at 1, and becomes "1,234,567".
  for (auto At = static_cast<std::ptrdiff_t>(Digits.size()) - 3; At > 0; At -= 3)
    Digits.insert(static_cast<std::size_t>(At), ",");
  // The sign is put back after the grouping. Counted as a digit, it would turn -120 into "-,120".
  return Value < 0 ? "-" + Digits : Digits;
}

}  // namespace

// LoadAtEnd is not set here: whoever wants the end of the run judged must fill it in before
// calling ConditionWarnings.
TMachine ReadMachine() {
  TMachine Machine;
  Machine.CpuModel = platform::CpuModel();
  Machine.LogicalCpus = platform::LogicalCpus();
  Machine.Governor = platform::FrequencyGovernor().value_or("unknown");
  Machine.Kernel = platform::KernelRelease();
  Machine.LoadAtStart = platform::LoadAverage();
  return Machine;
}

std::optional<double> StolenPercent(const platform::TCpuTimes& Start,
                                    const platform::TCpuTimes& End) {
  // Equal totals would divide by zero below. The answer is then none rather than 0, so "cannot
  // tell" stays distinct from "nothing stolen".
  if (!Start.Known || !End.Known || End.Total <= Start.Total) {
    return std::nullopt;
  }
  // Both readings are running totals, so only their differences count: steal going from 10 to 50
  // while the total goes from 1000 to 3000 is 40 / 2000, or 2%.
  return 100.0 * static_cast<double>(End.Steal - Start.Steal) /
         static_cast<double>(End.Total - Start.Total);
}

std::vector<TWarning> ConditionWarnings(const TBuildInfo& Build, const TMachine& Machine,
                                        std::optional<double> StolenTimePercent) {
  std::vector<TWarning> Warnings;
  if (!Build.Optimised) {
    Warnings.push_back({TWarningKind::NotOptimised, 0, Build.BuildType});
  }
  if (!Build.Sanitizers.empty()) {
    Warnings.push_back({TWarningKind::Sanitizers, 0, Build.Sanitizers});
  }
  // "unknown" is what ReadMachine stores when no governor can be read, and that is no reason to
  // warn.
  if (Machine.Governor != "unknown" && Machine.Governor != "performance") {
    Warnings.push_back({TWarningKind::Governor, 0, Machine.Governor});
  }
  const double Cpus = Machine.LogicalCpus;
  // The start is looked at first and the loop stops at the first load over the limit, so there is
  // at most one such warning, with the start's figure if both are high. A load of 6 on 8 CPUs
  // gives 0.75, above 0.5; a load that is not known is passed over.
  for (const auto& Load : {Machine.LoadAtStart, Machine.LoadAtEnd}) {
    if (Load && *Load / Cpus > kBusyLoadPerCpu) {
      Warnings.push_back({TWarningKind::HighLoad, *Load / Cpus, ""});
      break;
    }
  }
  if (StolenTimePercent && *StolenTimePercent > kStolenTimeWarningPercent) {
    Warnings.push_back({TWarningKind::StolenTime, *StolenTimePercent, ""});
  }
  return Warnings;
}

// Tallies first, then gives one warning per nonzero tally, in a fixed order. A cell may count as
// unstable and as short of samples at once, but not as both short and skipped, since it has one
// status.
std::vector<TWarning> CellWarnings(const std::vector<TCell>& Cells) {
  int Unstable = 0, Few = 0, Skipped = 0, Preempted = 0;
  for (const TCell& Cell : Cells) {
    Unstable += Cell.Stats.Unstable ? 1 : 0;
    Few += Cell.Status == TCellStatus::FewSamples ? 1 : 0;
    // A plugin's faulted cell is reported as its fault, not as skipped.
    Skipped += Cell.Status == TCellStatus::Skipped && !Cell.Fault ? 1 : 0;
    // Adds up samples, where the other three tallies count cells.
    Preempted += Cell.PreemptedSamples;
  }
  std::vector<TWarning> Warnings;
  if (Unstable > 0)
    Warnings.push_back({TWarningKind::UnstableCells, double(Unstable), ""});
  if (Few > 0)
    Warnings.push_back({TWarningKind::FewSamples, double(Few), ""});
  if (Skipped > 0)
    Warnings.push_back({TWarningKind::SkippedCells, double(Skipped), ""});
  if (Preempted > 0)
    Warnings.push_back({TWarningKind::PreemptedSamples, double(Preempted), ""});
  return Warnings;
}

std::string DescribeWarning(const TWarning& Warning) {
  char Number[32];
  std::snprintf(Number, sizeof Number, "%.3g", Warning.Value);
  switch (Warning.Kind) {
    case TWarningKind::NotOptimised:
      return "the build is not optimised (" + Warning.Detail + "): times say little";
    case TWarningKind::Sanitizers:
      return "the build runs under sanitizers (" + Warning.Detail + "): times say little";
    case TWarningKind::Governor:
      return "the CPU frequency governor is \"" + Warning.Detail + "\", not \"performance\"";
    case TWarningKind::StolenTime:
      return std::string("the hypervisor took ") + Number + "% of the CPU time during the run";
    case TWarningKind::HighLoad:
      return std::string("the machine is busy: load average ") + Number + " per CPU";
    case TWarningKind::UnstableCells:
      return std::string(Number) + " cell(s) unstable (err% above " +
             std::to_string(static_cast<int>(kUnstablePercent)) + "%)";
    case TWarningKind::FewSamples:
      return std::string(Number) +
             " cell(s) with fewer samples than asked: their share of the budget allowed no more";
    case TWarningKind::SkippedCells:
      return std::string(Number) +
             " cell(s) skipped: predicted longer than their share of the budget";
    case TWarningKind::PreemptedSamples:
      return std::string(Number) + " sample(s) preempted by other work";
    case TWarningKind::CpusDiffer: {
      // The detail holds two CPU numbers and perhaps a last word: "3 5 asked" means CPU 3 is the
      // slowest, CPU 5 was chosen, and the user's request is mentioned. A number that cannot be
      // read stays -1.
      int Slowest = -1, Chosen = -1;
      std::sscanf(Warning.Detail.c_str(), "%d %d", &Slowest, &Chosen);
      char Text[160];
      std::snprintf(
          Text, sizeof Text, "CPU %d runs %.2fx slower than CPU %d: measuring on CPU %d%s", Slowest,
          Warning.Value, Chosen, Chosen, Warning.Detail.ends_with(" asked") ? " as asked" : "");
      return Text;
    }
    case TWarningKind::CpuBusy: {
      int Busy = -1, Chosen = -1;
      std::sscanf(Warning.Detail.c_str(), "%d %d", &Busy, &Chosen);
      char Text[160];
      // The same number twice means the run stays on the busy CPU; otherwise the first is the
      // fastest CPU and the second the one used instead.
      if (Busy == Chosen)
        std::snprintf(Text, sizeof Text,
                      "CPU %d ran other work %.0f%% of the time: measuring on it%s", Busy,
                      Warning.Value, Warning.Detail.ends_with(" asked") ? " as asked" : "");
      else
        std::snprintf(Text, sizeof Text,
                      "CPU %d, the fastest, ran other work %.0f%% of the time: measuring on "
                      "CPU %d",
                      Busy, Warning.Value, Chosen);
      return Text;
    }
    case TWarningKind::MachineChanged: {
      double From = 0, To = 0;
      std::sscanf(Warning.Detail.c_str(), "%lf %lf", &From, &To);
      char FromText[32], ToText[32];
      // The two times are compared as printed, not as numbers: 12.31 and 12.34 both read "12.3",
      // so the text says "at 12.3 s".
      std::snprintf(FromText, sizeof FromText, "%.1f", From);
      std::snprintf(ToText, sizeof ToText, "%.1f", To);
      // A span shorter than the tenth of a second it is said in is a moment.
      const std::string Span = std::string(FromText) == ToText
                                   ? std::string("at ") + FromText + " s"
                                   : std::string("between ") + FromText + " and " + ToText + " s";
      char Text[160];
      std::snprintf(Text, sizeof Text,
                    "the machine's speed changed by %+.0f%% %s: the cells measured then are marked",
                    Warning.Value, Span.c_str());
      return Text;
    }
    case TWarningKind::NotSettled:
      return std::string("the machine's speed had not settled after the ") + Number + " s warm-up";
    case TWarningKind::NoHardwareCounters:
      return "no hardware counters on this machine (" + Warning.Detail +
             "): the machine events are valgrind's simulation of its caches and branches";
    case TWarningKind::RunHistory:
      // The value is a code here, not a measurement: it selects the ending, and the detail
      // supplies the start of the sentence.
      return Warning.Detail + (Warning.Value == kRunHistoryNotWritten
                                   ? ": this run is not added to the machine's earlier runs"
                                   : ": the intervals take in this run's samples alone");
    case TWarningKind::UnlikeEarlierRuns: {
      // The sign picks the word and the size is printed without it: -3.2 reads "3.2% faster".
      const bool Slower = Warning.Value >= 0;
      char Text[200];
      std::snprintf(Text, sizeof Text,
                    "the machine ran %.1f%% %s than in its %s latest runs, by the state probe: "
                    "this run's times may read as much %s",
                    std::abs(Warning.Value), Slower ? "slower" : "faster", Warning.Detail.c_str(),
                    Slower ? "slower" : "faster");
      return Text;
    }
    case TWarningKind::PluginPrinted: {
      const std::string& Detail = Warning.Detail;
      // The detail is the method, a second field that is not shown, a 0 or 1 flag and the first
      // line printed, split at spaces. In "quick 1200 1 hello" the ends are 5 and 10, " 1 " at 10
      // means capped, and the first line starts at 13. Limiting both ends to the length keeps
      // compare from throwing when a field is absent. The first line comes last, so it may contain
      // spaces itself.
      const auto MethodEnd = std::min(Detail.find(' '), Detail.size());
      const auto BytesEnd = std::min(Detail.find(' ', MethodEnd + 1), Detail.size());
      const bool Capped = Detail.compare(BytesEnd, 3, " 1 ") == 0;
      const std::string First = BytesEnd + 3 < Detail.size() ? Detail.substr(BytesEnd + 3) : "";
      const std::string Lines = GroupedDigits(static_cast<int64_t>(Warning.Value));
      return Detail.substr(0, MethodEnd) + " wrote " +
             (Capped ? "over 1 MB, the rest dropped unread (" + Lines + " lines before)"
                     : Lines + " lines") +
             (First.empty() ? "" : " (first: \"" + First + "\")") +
             "; its times include the printing";
    }
  }
  // Reached only by a kind that has no case above, as each case returns.
  return "unknown warning";
}

}  // namespace sortbench::lab
