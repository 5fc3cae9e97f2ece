/*
 * Makes the input a request describes, traces one sort of it and judges the trace's end. WatchSort
 * gets the array from WatchInput and hands it to a worker for a user's routine, or to the recorder
 * in this process otherwise. JudgeWatch then needs that same result and a player that has been run
 * through its trace.
 */
#include "lab/worker/Watch.h"

#include "lab/analysis/CountChecks.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plan/Plan.h"
#include "lab/worker/PluginRequests.h"

namespace sortbench::lab {

IntArray WatchInput(const TWatchRequest& Request) {
  IntArray Input;
  SampleInput(Request.Seed, Request.Pattern, 1, Request.N, 0, 0, {}, Input);
  return Input;
}

TWatched WatchSort(const TWatchRequest& Request, std::stop_token Stop) {
  const IntArray Input = WatchInput(Request);
  if (Request.Plugin) {
    return {TracePluginInWorker(Request.Plugin->File, Input, {}, std::move(Stop),
                                Request.Plugin->Checksum),
            std::nullopt};
  }
  const TLabMethod* Method = FindLabMethod(Request.MethodId);
  if (Method == nullptr || Method->Trace == nullptr)
    throw EPlanError("\"" + Request.MethodId + "\" cannot be watched: it has no tracing routine");
  // Trace and count take the same Input, which is what lets JudgeWatch demand equal totals.
  return {RecordTrace(Method->Id, Input, std::move(Stop)), CountCell(*Method, Input)};
}

TWatchVerdict JudgeWatch(const TWatched& Watched, const TTracePlayer& AtEnd) {
  TWatchVerdict Verdict;
  Verdict.Sorted = AtEnd.AtEnd() && AtEnd.FrameIsSorted();
  // Without a count CountsMatch stays empty, and Passed() then rests on Sorted alone.
  if (Watched.Counts) {
    const TTraceCounters& Counters = AtEnd.Counters();
    const TOperationCounts& Counted = Watched.Counts->Counts;
    Verdict.CountsMatch = AtEnd.AtEnd() && Counters.Comparisons == Counted.Comparisons &&
                          Counters.Stores == Counted.Stores &&
                          Counters.PeakPending == Counted.PeakPending;
  }
  return Verdict;
}

}  // namespace sortbench::lab
