// One sort watched step by step, as the analysis window's watch tab plays
// it: the first input a lab run with a seed makes, traced by the very
// routine (the program's own in this process, a user's in a worker, so its
// code never runs in the window's process), with the lab's own count of the
// same input to hold the trace's totals to.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "lab/instrument/Trace.h"
#include "lab/instrument/TracePlayer.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/Results.h"
#include "sorting/IntArray.h"

namespace sortbench::lab {

struct TWatchRequest {
  std::string MethodId;
  std::string Pattern;
  int32_t N = 0;
  uint64_t Seed = 0;
  // A user's routine: its file and checksum (the worker loads it).
  std::optional<TPluginInfo> Plugin;
};

struct TWatched {
  TTrace Trace;
  std::optional<TCellCounts> Counts;  // none for a user's routine: no formula to hold it to
};

// The input a watch shows: the first one a run with Seed sorts for the
// method's first entry at N.
IntArray WatchInput(const TWatchRequest& Request);

// Records the trace (and the count) of Request's sort. Throws EPlanError
// for an unknown method or one without a tracing routine, ETraceTooLong,
// ETraceStopped after a stop, and for a user's routine what
// TracePluginInWorker throws.
TWatched WatchSort(const TWatchRequest& Request, std::stop_token Stop = {});

// What the end of a watched sort shows.
struct TWatchVerdict {
  bool Sorted = false;  // the last frame is the input in ascending order
  // The totals equal the lab's count of the same input; none without one.
  std::optional<bool> CountsMatch;
  bool Passed() const { return Sorted && CountsMatch.value_or(true); }
};

// Judges a player that stands at the end of Watched's trace.
TWatchVerdict JudgeWatch(const TWatched& Watched, const TTracePlayer& AtEnd);

}  // namespace sortbench::lab
