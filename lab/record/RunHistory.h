// The machine's earlier runs, one line of figures each: when, on what
// (machine and build), and the level of the state probe timed before every
// sample. A file of the user's own, read before a run's intervals are drawn
// and written back with the run added (lab/analysis/MachineDrift.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sortbench::lab {

struct TRunLevel {
  int64_t AtSeconds = 0;  // since the epoch, UTC
  std::string Machine;    // RunMachineKey: levels of another key do not compare
  double StateNs = 0;     // RunStateNs
};

// The newest this many are kept.
inline constexpr std::size_t kRunHistoryKeep = 100;

// $XDG_STATE_HOME/sortbench/run-levels.json, else under ~/.local/state;
// empty when neither is set.
std::string DefaultRunHistoryFile();

// The levels in File, oldest first; none when it does not exist. Throws
// ERecordError naming the file and the place when it cannot be read or is
// not such a file.
std::vector<TRunLevel> ReadRunHistory(const std::string& File);

// Replaces File with Levels, the newest kRunHistoryKeep, creating its
// folder; the old file stays whole when the new one cannot be written.
// Throws ERecordError naming the file when it cannot be written.
void WriteRunHistory(const std::string& File, const std::vector<TRunLevel>& Levels);

}  // namespace sortbench::lab
