// How much memory a plan's measuring holds at most, told before it starts,
// and the refusal of a plan that would need more than the machine allows
// or of a fixed batch larger than the runner's own.
// For the (pattern, N) it is on, the runner keeps each input set's inputs
// and their sorted references for the largest batch still sampling (one
// input for a pattern that does not draw on its seed), and one working copy
// of a batch (lab/measure/Runner.cpp). It chooses a batch of at most
// kNormalBatchElements values (a single sort when N is larger); a replay's
// fixed batch may hold up to kMaxFixedBatch sorts whatever N: a record,
// a file anybody may write, could ask for far more.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lab/plan/Plan.h"
#include "platform/Machine.h"

namespace sortbench::lab {

// The runner's limits, which it takes from here: a batch's inputs, their
// sorted references and the working copies stay below kNormalBatchElements
// values each, so small-N batching never needs much memory.
inline constexpr int64_t kNormalBatchElements = int64_t{1} << 20;
inline constexpr int32_t kMaxFixedBatch = 10'000;

// The most sorts a sample of N values takes when the runner chooses.
int32_t NormalBatchLimit(int32_t N);

struct TMemoryNeed {
  int64_t Bytes = 0;  // the plan's peak
  // The cell of the (pattern, N) that needs the most, at its batch.
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
  int32_t Batch = 0;
};

// The memory Plan's measuring holds at most, with FixedBatches as
// TRunOptions takes them (keyed by CellKey); every other cell may take the
// runner's own batch, as a calibration may.
TMemoryNeed PlanMemoryNeed(const TPlan& Plan,
                           const std::map<std::string, int32_t>& FixedBatches = {});

// What a plan may use of a machine of PhysicalBytes: half, the other half
// being the system's, the front end's and other programs'.
int64_t MemoryAllowance(int64_t PhysicalBytes);

// The address space a plan's worker may map when its plan needs NeedBytes:
// the need four times over (copies, reference sorts, a plugin's own
// buffers) plus 8 GiB for the program, its libraries, its threads' stacks
// and the C library's arenas, so that only a runaway allocation meets it.
int64_t WorkerAddressSpaceLimit(int64_t NeedBytes);

// "12.0 GB", "350 MB".
std::string DescribeBytes(int64_t Bytes);

// CheckPlanMemory's refusal as data: the plan's need with the cell it
// names (at that cell's batch), and the limit broken: for OverMemory the
// bytes the machine allows, for BatchOverLimit the runner's own batch at
// that N.
class EPlanMemoryError : public EPlanError {
 public:
  EPlanMemoryError(TProblem Problem, TMemoryNeed Need, int64_t Limit, const std::string& Message)
      : EPlanError(Problem, {}, Message), FNeed(std::move(Need)), FLimit(Limit) {}
  const TMemoryNeed& Need() const { return FNeed; }
  int64_t Limit() const { return FLimit; }

 private:
  TMemoryNeed FNeed;
  int64_t FLimit = 0;
};

// Throws EPlanMemoryError, naming a cell with its N and batch and the plan's
// need, when a fixed batch holds more sorts than the runner's own batch of
// that N would ("... (batch 10000): more sorts a sample than the 10 this
// program takes at that N"; a record this program made never asks that),
// or when Plan needs more than MemoryAllowance(PhysicalBytes): "the plan
// needs about 12.0 GB for quick on random at N = 100000 (batch 10000); this
// machine allows 11.7 GB (half its memory)". An unknown memory (none) is no
// refusal.
void CheckPlanMemory(const TPlan& Plan, const std::map<std::string, int32_t>& FixedBatches = {},
                     std::optional<int64_t> PhysicalBytes = platform::PhysicalMemoryBytes());

}  // namespace sortbench::lab
