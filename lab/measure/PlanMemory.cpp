/*
 * Adds up the bytes a plan's measuring will hold, and throws when they pass half the machine's
 * memory or when a fixed batch exceeds what the batch rule gives for its N. The estimate visits
 * each (pattern, N) of the plan, sizes the buffers from the batch and the number of input sets,
 * and keeps the largest size of each buffer. The check puts that total in either refusal, tests
 * the batches first, and skips the memory test when the machine's memory is unknown.
 */
#include "lab/measure/PlanMemory.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/record/Results.h"

namespace sortbench::lab {
namespace {

constexpr int64_t kValueBytes = sizeof(int32_t);
constexpr int64_t kChecksumBytes = sizeof(uint64_t);
// The working copy starts at an offset within a page.
constexpr int64_t kPageBytes = 4096;

}  // namespace

// The quotient is clamped at both ends: N = 100000 gives 1048576 / 100000 = 10 sorts, N = 2000000
// gives 0 and so 1, N = 10 gives 104857 and so 10000. An N of zero or less divides by 1.
int32_t NormalBatchLimit(int32_t N) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(kNormalBatchElements / std::max<int32_t>(N, 1), 1, kMaxFixedBatch));
}

TMemoryNeed PlanMemoryNeed(const TPlan& Plan, const std::map<std::string, int32_t>& FixedBatches) {
  // The runner's buffers only grow: each holds the most any (pattern, N)
  // asked of it, so the peak is the sum of their largest sizes.
  int64_t WorkBytes = 0;
  std::vector<int64_t> SetBytes;  // per input set
  int64_t ScratchBytes = 0;
  TMemoryNeed Dearest;
  int64_t DearestOwn = -1;  // what the dearest (pattern, N) needs alone
  for (const auto& [Pattern, N] : PlanInputs(Plan)) {
    const int64_t Values = std::max<int32_t>(N, 0);
    int32_t Batch = NormalBatchLimit(N);
    std::string Method;
    std::map<std::string, int32_t> Seen, SeenRoutine;
    int32_t Sets = 1;
    for (const std::string& Id : Plan.Methods) {
      const std::string Entry = EntryName(Id, ++Seen[Id]);
      if (Method.empty())
        Method = Entry;
      // Entries of one routine sort input sets of their own.
      const TLabMethod* Known = FindLabMethod(Id);
      // Ends as the highest count of entries that share one routine, so a routine entered twice
      // makes two sets.
      Sets = std::max(
          Sets, ++SeenRoutine[Known != nullptr && !Known->Variant.empty() ? Known->Variant : Id]);
      const auto Fixed = FixedBatches.find(CellKey(Entry, Pattern, N));
      // A smaller fixed batch changes nothing, since other entries may still take the normal one.
      // A larger one raises the batch for the whole pair and names its entry.
      if (Fixed != FixedBatches.end() && std::clamp(Fixed->second, 1, kMaxFixedBatch) > Batch) {
        Batch = std::clamp(Fixed->second, 1, kMaxFixedBatch);
        Method = Entry;
      }
    }
    const int64_t Places = PatternIsSeeded(Pattern) ? Batch : 1;
    const int64_t Work = Batch * Values * kValueBytes + kPageBytes;
    // Each place holds the input, its sorted reference and a checksum. A seeded pattern at N =
    // 100000 with batch 10000 takes 10000 * 800008 bytes, about 8 GB, beside a working copy of
    // about 4 GB.
    const int64_t Set = Places * (2 * Values * kValueBytes + kChecksumBytes);
    WorkBytes = std::max(WorkBytes, Work);
    SetBytes.resize(std::max<std::size_t>(SetBytes.size(), static_cast<std::size_t>(Sets)), 0);
    for (int32_t i = 0; i < Sets; ++i)
      SetBytes[static_cast<std::size_t>(i)] = std::max(SetBytes[static_cast<std::size_t>(i)], Set);
    ScratchBytes = std::max(ScratchBytes, Values * kValueBytes);
    const int64_t Own = Work + Sets * Set + Values * kValueBytes;
    // This only picks the cell to name, the first one on a tie. The total below can be larger,
    // because its maxima may come from different pairs.
    if (Own > DearestOwn) {
      DearestOwn = Own;
      Dearest.Method = Method;
      Dearest.Pattern = Pattern;
      Dearest.N = N;
      Dearest.Batch = Batch;
    }
  }
  Dearest.Bytes =
      WorkBytes + ScratchBytes + static_cast<int64_t>(Plan.DataFile.size()) * kValueBytes;
  for (const int64_t Bytes : SetBytes)
    Dearest.Bytes += Bytes;
  return Dearest;
}

int64_t WorkerAddressSpaceLimit(int64_t NeedBytes) {
  constexpr int64_t kOwnRoomBytes = int64_t{8} << 30;
  constexpr int64_t kNeedTimes = 4;
  const int64_t Need = std::max<int64_t>(NeedBytes, 0);
  // Past any address space a machine has: no need of a valid plan gets there.
  constexpr int64_t kMost = int64_t{1} << 56;
  // Compared by division before multiplying, so a huge need cannot overflow the product.
  if (Need > (kMost - kOwnRoomBytes) / kNeedTimes)
    return kMost;
  return Need * kNeedTimes + kOwnRoomBytes;
}

int64_t MemoryAllowance(int64_t PhysicalBytes) {
  return PhysicalBytes / 2;
}

std::string DescribeBytes(int64_t Bytes) {
  char Text[32];
  // Units are decimal, and anything under half a megabyte prints as "0 MB".
  if (Bytes >= 1'000'000'000)
    std::snprintf(Text, sizeof Text, "%.1f GB", static_cast<double>(Bytes) / 1e9);
  else
    std::snprintf(Text, sizeof Text, "%.0f MB", static_cast<double>(Bytes) / 1e6);
  return Text;
}

void CheckPlanMemory(const TPlan& Plan, const std::map<std::string, int32_t>& FixedBatches,
                     std::optional<int64_t> PhysicalBytes) {
  const TMemoryNeed Need = PlanMemoryNeed(Plan, FixedBatches);
  const auto Figures = [&Need](const std::string& Method, const std::string& Pattern, int32_t N,
                               int32_t Batch) {
    return "the plan needs about " + DescribeBytes(Need.Bytes) + " for " + Method + " on " +
           Pattern + " at N = " + std::to_string(N) + " (batch " + std::to_string(Batch) + ")";
  };
  if (!FixedBatches.empty()) {
    for (const auto& [Pattern, N] : PlanInputs(Plan)) {
      for (const std::string& Method : EntryNames(Plan.Methods)) {
        // Looked up by the plan's own cells, so a fixed batch for a cell outside the plan is
        // ignored.
        const auto Fixed = FixedBatches.find(CellKey(Method, Pattern, N));
        if (Fixed == FixedBatches.end() || Fixed->second <= NormalBatchLimit(N))
          continue;
        const int32_t Batch = std::min(Fixed->second, kMaxFixedBatch);
        throw EPlanMemoryError(
            EPlanError::TProblem::BatchOverLimit, {Need.Bytes, Method, Pattern, N, Batch},
            NormalBatchLimit(N),
            Figures(Method, Pattern, N, Batch) + ": more sorts a sample than the " +
                std::to_string(NormalBatchLimit(N)) + " this program takes at that N");
      }
    }
  }
  if (!PhysicalBytes)
    return;
  const int64_t Allowed = MemoryAllowance(*PhysicalBytes);
  // A need exactly equal to the allowance passes.
  if (Need.Bytes > Allowed) {
    throw EPlanMemoryError(EPlanError::TProblem::OverMemory, Need, Allowed,
                           Figures(Need.Method, Need.Pattern, Need.N, Need.Batch) +
                               "; this machine allows " + DescribeBytes(Allowed) +
                               " (half its memory)");
  }
}

}  // namespace sortbench::lab
