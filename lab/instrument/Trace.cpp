/*
 * Holds the parts of tracing that are not templates. StartTrace prepares the trace, a TTraceScope
 * points the thread's state at the array and the trace, and FinishTrace compares the result with
 * the shadow. FinishTrace needs the shadow, so it runs while the scope is still alive.
 */
#include "lab/instrument/Trace.h"

#include <algorithm>
#include <utility>

namespace sortbench::lab {

void TTraceEventList::AddBlock() {
  // Reached once per 65 536 events, so a stop request takes effect at the next block, not at the
  // next event.
  if (FStop.stop_requested()) {
    throw ETraceStopped("the trace was stopped");
  }
  // Exact although tested only at block starts, since the limit is a whole number of blocks: 2^25
  // / 2^16 = 512.
  if (FSize >= kMaxTraceEvents) {
    throw ETraceTooLong("a trace keeps at most " + std::to_string(kMaxTraceEvents) +
                        " events; this sort makes more");
  }
  FBlocks.push_back(std::make_unique_for_overwrite<TTraceEvent[]>(std::size_t{1} << kBlockBits));
}

TTraceScope::TTraceScope(std::span<const TTracedKey> Array, TTrace& Out)
    : FSaved(TTracedKey::FState) {
  // Filled before the state takes its pointer, and not resized later, so that pointer stays valid
  // for the scope's life.
  FShadow.reserve(Array.size());
  for (const TTracedKey& Item : Array) {
    FShadow.push_back(Item.Key());
  }
  TTracedKey::FState =
      TTraceState{Array.data(), Array.data() + Array.size(), &Out, FShadow.data(), 0};
}

TTraceScope::~TTraceScope() {
  TTracedKey::FState = FSaved;
}

void TTracingRangeStack::Push(std::unique_ptr<TSortRange> Range) {
  TTraceState& State = TTracedKey::FState;
  if (State.Out != nullptr) {
    // Recorded before the move below, which leaves Range empty.
    State.Out->Events.Add(TTraceEvent::Push(*Range));
    ++State.Pending;
    State.Out->Totals.PeakPending = std::max(State.Out->Totals.PeakPending, State.Pending);
  }
  FStack.Push(std::move(Range));
}

std::unique_ptr<TSortRange> TTracingRangeStack::Take() {
  std::unique_ptr<TSortRange> Top = FStack.Take();
  TTraceState& State = TTracedKey::FState;
  if (State.Out != nullptr) {
    State.Out->Events.Add(TTraceEvent::Take(*Top));
    --State.Pending;
  }
  return Top;
}

TTrace StartTrace(std::span<const int32_t> Input, std::stop_token Stop) {
  if (Input.size() > static_cast<std::size_t>(kMaxTraceSize)) {
    throw std::invalid_argument("a trace takes at most " + std::to_string(kMaxTraceSize) +
                                " elements, not " + std::to_string(Input.size()));
  }
  TTrace Trace;
  Trace.Input.assign(Input.begin(), Input.end());
  Trace.Sorted = Trace.Input;
  // Sorts plain integers, so nothing of it reaches the trace.
  std::sort(Trace.Sorted.begin(), Trace.Sorted.end());
  Trace.Events.StopOn(std::move(Stop));
  return Trace;
}

void FinishTrace(TTrace& Trace, std::span<const TTracedKey> Array,
                 std::span<const int32_t> Shadow) {
  if (Array.size() != Trace.Input.size() || Shadow.size() != Trace.Input.size()) {
    throw std::logic_error("trace: the array is not the one the trace started with");
  }
  bool Sorted = true;
  for (std::size_t i = 0; i < Array.size(); ++i) {
    if (Array[i].Key() != Shadow[i]) {
      throw std::logic_error("trace: element " + std::to_string(i) + " holds " +
                             std::to_string(Array[i].Key()) + ", but the recorded stores left " +
                             std::to_string(Shadow[i]) + " there");
    }
    // A wrong final order is a result, not an error: it only leaves EndsSorted false.
    Sorted = Sorted && Array[i].Key() == Trace.Sorted[i];
  }
  Trace.EndsSorted = Sorted;
}

}  // namespace sortbench::lab
