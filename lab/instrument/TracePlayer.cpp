/*
 * Walks a frame, a stack of pending ranges and a set of counters along a recorded trace, one event
 * at a time. FStep counts the events applied, so the next one to apply is at index FStep and the
 * last one applied at FStep - 1. StepForward checks an event against the state before applying it,
 * and StepBack undoes it without checks, relying on that. Advance and Seek are built from these
 * two, so the counters, stack and frame stay in agreement.
 */
#include "lab/instrument/TracePlayer.h"

#include <stdexcept>
#include <string>

namespace sortbench::lab {
namespace {

[[noreturn]] void ThrowInconsistent(int64_t Index, const std::string& What) {
  throw std::logic_error("trace event " + std::to_string(Index) + ": " + What);
}

}  // namespace

TTracePlayer::TTracePlayer(const TTrace& Trace) : FTrace(&Trace), FFrame(Trace.Input) {}

const TTraceEvent* TTracePlayer::Current() const {
  return FStep == 0 ? nullptr : &FTrace->Events[FStep - 1];
}

TTraceMarks TTracePlayer::Marks() const {
  TTraceMarks Marks;
  // Walks from the newest event back, so the first store met is the latest one, and the comparison
  // ends the search because older events belong to an earlier step. At step 6 it reads events 5
  // down to 2.
  for (int64_t i = FStep - 1; i >= 0 && i >= FStep - kMarksLookBack; --i) {
    const TTraceEvent& Event = FTrace->Events[i];
    if (Event.Kind() == TTraceEventKind::Compare) {
      Marks.Comparison = Event;
      break;
    }
    if (Event.Kind() == TTraceEventKind::Store && !Marks.Store) {
      Marks.Store = Event;
    }
  }
  return Marks;
}

int32_t TTracePlayer::ShownAt(TTracePlace Place, int32_t Value) const {
  if (Place.Position == kNoPosition) {
    return kNoPosition;
  }
  // A held value 7 last seen at position 3 is shown there until a store puts something else in
  // that slot.
  if (!Place.Held || FFrame[static_cast<std::size_t>(Place.Position)] == Value) {
    return Place.Position;
  }
  return kNoPosition;
}

bool TTracePlayer::StepForward() {
  if (AtEnd()) {
    return false;
  }
  const TTraceEvent& Event = FTrace->Events[FStep];
  switch (Event.Kind()) {
    case TTraceEventKind::Compare:
      ++FCounters.Comparisons;
      break;
    case TTraceEventKind::Store: {
      int32_t& Item = FFrame[static_cast<std::size_t>(Event.Position())];
      // Stepping back puts Replaced back: it must be what was there.
      if (Item != Event.Replaced()) {
        ThrowInconsistent(FStep, "a store replaces " + std::to_string(Event.Replaced()) +
                                     ", but the frame holds " + std::to_string(Item));
      }
      Item = Event.Value();
      ++FCounters.Stores;
      break;
    }
    case TTraceEventKind::Push:
      FPending.push_back(Event.Range());
      ++FCounters.Pending;
      // Pending grows by one per push, so the peak also rises by exactly one, which lets StepBack
      // undo it with a plain decrement.
      if (FCounters.Pending > FCounters.PeakPending) {
        FCounters.PeakPending = FCounters.Pending;
        FPeakRaises.push_back(FStep);
      }
      break;
    case TTraceEventKind::Take:
      // Checked before the pop, so on a throw the step, stack and counters are still those of the
      // previous event.
      if (FPending.empty() || FPending.back().Left != Event.Range().Left ||
          FPending.back().Right != Event.Range().Right) {
        ThrowInconsistent(FStep, "a range is taken that is not on top of the stack");
      }
      FPending.pop_back();
      --FCounters.Pending;
      break;
  }
  ++FStep;
  return true;
}

bool TTracePlayer::StepBack() {
  if (FStep == 0) {
    return false;
  }
  --FStep;
  const TTraceEvent& Event = FTrace->Events[FStep];
  switch (Event.Kind()) {
    case TTraceEventKind::Compare:
      --FCounters.Comparisons;
      break;
    case TTraceEventKind::Store:
      FFrame[static_cast<std::size_t>(Event.Position())] = Event.Replaced();
      --FCounters.Stores;
      break;
    case TTraceEventKind::Push:
      FPending.pop_back();
      --FCounters.Pending;
      // FStep is already lowered here, so it equals the index StepForward recorded for this push.
      if (!FPeakRaises.empty() && FPeakRaises.back() == FStep) {
        FPeakRaises.pop_back();
        --FCounters.PeakPending;
      }
      break;
    case TTraceEventKind::Take:
      FPending.push_back(Event.Range());
      ++FCounters.Pending;
      break;
  }
  return true;
}

int64_t TTracePlayer::Advance(int64_t Count) {
  int64_t Made = 0;
  while (Made < Count && StepForward()) {
    ++Made;
  }
  return Made;
}

// From step 100, a seek to 30 restarts and plays 30 events instead of undoing 70, while a seek to
// 60 undoes 40. For a target ahead the difference is negative, so it never restarts.
void TTracePlayer::Seek(int64_t Step) {
  if (Step < 0 || Step > Size()) {
    throw std::out_of_range("step " + std::to_string(Step) + " is outside 0.." +
                            std::to_string(Size()));
  }
  // Replaying from the start is shorter than stepping back that far.
  if (Step < FStep - Step) {
    Restart();
  }
  while (FStep < Step) {
    StepForward();
  }
  while (FStep > Step) {
    StepBack();
  }
}

void TTracePlayer::Restart() {
  FFrame = FTrace->Input;
  FStep = 0;
  FCounters = TTraceCounters{};
  FPending.clear();
  FPeakRaises.clear();
}

}  // namespace sortbench::lab
