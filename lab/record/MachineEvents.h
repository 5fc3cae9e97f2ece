// Machine events of sorts counted under valgrind's cache and branch
// simulator (lab/worker/EventPass.h): exact, and the same on every run of
// one build whatever the machine's load, so two records compare them
// without an interval.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sortbench::lab {

// The simulator's events in callgrind's names, in the order of TMachineEvents.
enum class TEvent : std::size_t {
  Instructions,        // Ir
  DataReads,           // Dr
  DataWrites,          // Dw
  L1InstructionMisses, // I1mr
  L1ReadMisses,        // D1mr
  L1WriteMisses,       // D1mw
  LLInstructionMisses, // ILmr
  LLReadMisses,        // DLmr
  LLWriteMisses,       // DLmw
  Branches,            // Bc: conditional branches
  BranchMisses,        // Bcm
  IndirectBranches,    // Bi
  IndirectMisses,      // Bim
};
inline constexpr std::size_t kEventCount = 13;

struct TEventInfo {
  std::string_view Callgrind;  // "Ir"
  std::string_view Key;        // the record's and the command line's name: "instructions"
};
const std::array<TEventInfo, kEventCount>& EventCatalogue();

// One cell's events, summed over the sorts of Inputs inputs (the first
// repetitions' first inputs, as the timed cell sorted them), with the cost
// of switching collection on and off taken out.
struct TMachineEvents {
  std::array<int64_t, kEventCount> Totals{};
  int32_t Inputs = 1;

  int64_t Total(TEvent Event) const { return Totals[static_cast<std::size_t>(Event)]; }
  double PerSort(TEvent Event) const {
    return static_cast<double>(Total(Event)) / static_cast<double>(Inputs);
  }
  friend bool operator==(const TMachineEvents&, const TMachineEvents&) = default;
};

// A cycle estimate per sort from the events alone: instructions + 10 x
// mispredicted branches (conditional and indirect) + 10 x first-level misses
// + 100 x last-level misses. The simulator knows no prefetching, no
// second-level cache and no TLB, so this ranks work; it is not a time.
double EstimatedCycles(const TMachineEvents& Events);

// The simulator a run's events came from: its version and the cache
// geometry it was given (so figures do not depend on the host's caches).
struct TEventSimulator {
  std::string Version;  // "callgrind-3.19.0"
  std::string I1;       // "32768,8,64": size, associativity, line size
  std::string D1;
  std::string LL;
  friend bool operator==(const TEventSimulator&, const TEventSimulator&) = default;
};

}  // namespace sortbench::lab
