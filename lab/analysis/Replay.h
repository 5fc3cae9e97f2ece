// A record's run again: its plan with the seed it used, and each cell's batch
// size, so that every sample of the new run sorts the same arrays as the
// original's and the two compare pair by pair (lab/analysis/Compare.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lab/plan/Plan.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

struct TReplay {
  TPlan Plan;  // the original's, its seed fixed to Original.Seed
  // Sorts per sample for each of the original's cells, keyed by CellKey:
  // what TRunOptions::FixedBatches takes.
  std::map<std::string, int32_t> FixedBatches;
  // The CPU the original measured on, when its record says: the CPUs of a
  // machine may differ, and a replay is about the code.
  std::optional<int> Cpu;
};

// The plan's plugins are the record's as written: whether to load them is
// the front end's to ask.
TReplay ReplayOf(const TRunResult& Original);

}  // namespace sortbench::lab
