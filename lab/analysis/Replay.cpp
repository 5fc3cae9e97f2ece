#include "lab/analysis/Replay.h"

namespace sortbench::lab {

TReplay ReplayOf(const TRunResult& Original) {
  TReplay Replay;
  Replay.Plan = Original.Plan;
  // The seed actually used: a plan without one drew it at the start.
  Replay.Plan.Policy.Seed = Original.Seed;
  for (const TCell& Cell : Original.Cells) {
    Replay.FixedBatches[CellKey(Cell.Method, Cell.Pattern, Cell.N)] = Cell.Batch;
  }
  if (Original.Probes && Original.Probes->Cpu >= 0)
    Replay.Cpu = Original.Probes->Cpu;
  return Replay;
}

}  // namespace sortbench::lab
