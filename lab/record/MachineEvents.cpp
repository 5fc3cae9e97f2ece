/*
 * Names the simulator's events and weighs one cell's counts into a single cycle figure.
 */
#include "lab/record/MachineEvents.h"

namespace sortbench::lab {

// Rows follow TEvent, because one index picks both a row here and a count in
// TMachineEvents::Totals.
const std::array<TEventInfo, kEventCount>& EventCatalogue() {
  static const std::array<TEventInfo, kEventCount> Catalogue = {{
      {"Ir", "instructions"},
      {"Dr", "data_reads"},
      {"Dw", "data_writes"},
      {"I1mr", "l1_instruction_misses"},
      {"D1mr", "l1_read_misses"},
      {"D1mw", "l1_write_misses"},
      {"ILmr", "ll_instruction_misses"},
      {"DLmr", "ll_read_misses"},
      {"DLmw", "ll_write_misses"},
      {"Bc", "branches"},
      {"Bcm", "branch_misses"},
      {"Bi", "indirect_branches"},
      {"Bim", "indirect_misses"},
  }};
  return Catalogue;
}

// 1000 instructions, 5 branch misses, 2 first-level misses and 1 last-level miss per sort give
// 1000 + 50 + 20 + 100 = 1170.
double EstimatedCycles(const TMachineEvents& Events) {
  const auto Per = [&](TEvent Event) { return Events.PerSort(Event); };
  return Per(TEvent::Instructions) +
         10 * (Per(TEvent::BranchMisses) + Per(TEvent::IndirectMisses)) +
         10 * (Per(TEvent::L1InstructionMisses) + Per(TEvent::L1ReadMisses) +
               Per(TEvent::L1WriteMisses)) +
         100 * (Per(TEvent::LLInstructionMisses) + Per(TEvent::LLReadMisses) +
                Per(TEvent::LLWriteMisses));
}

}  // namespace sortbench::lab
