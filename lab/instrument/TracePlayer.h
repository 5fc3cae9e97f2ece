// Plays a trace back: the array as it stood after any number of its events,
// the counts up to there and the ranges waiting, stepped forward and back
// exactly (a store carries the value it replaced). Step k is the frame after
// the first k events; step 0 is the input, the last step what the routine
// left, which must be the input sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lab/instrument/Trace.h"

namespace sortbench::lab {

struct TTraceCounters {
  int64_t Comparisons = 0;
  int64_t Stores = 0;
  int64_t Pending = 0;      // ranges waiting now
  int64_t PeakPending = 0;  // the most ranges waiting at once so far

  friend bool operator==(const TTraceCounters&, const TTraceCounters&) = default;
};

// What a frame shows beside its values: the comparison being made and the
// store just made, each within the few events of one step of the routine.
struct TTraceMarks {
  std::optional<TTraceEvent> Comparison;
  std::optional<TTraceEvent> Store;
};

// Looks back this far for the marks: an exchange is a comparison and two
// stores, and a quick sort exchange may push a range after them.
inline constexpr int64_t kMarksLookBack = 4;

class TTracePlayer {
 public:
  // Trace must outlive the player. Starts at step 0.
  explicit TTracePlayer(const TTrace& Trace);

  const TTrace& Trace() const { return *FTrace; }
  int64_t Step() const { return FStep; }
  int64_t Size() const { return FTrace->Events.Size(); }
  bool AtEnd() const { return FStep == Size(); }

  std::span<const int32_t> Frame() const { return FFrame; }
  const TTraceCounters& Counters() const { return FCounters; }
  // Bottom of the stack first.
  std::span<const TSortRange> Pending() const { return FPending; }
  // The event that made this frame; nullptr at step 0.
  const TTraceEvent* Current() const;
  TTraceMarks Marks() const;

  // Where a comparison's operand shows in this frame: its position, or for a
  // held copy the place its value was last seen while the value is still
  // there; kNoPosition otherwise.
  int32_t ShownAt(TTracePlace Place, int32_t Value) const;

  // The frame holds the input sorted.
  bool FrameIsSorted() const { return FFrame == FTrace->Sorted; }

  // False, and nothing done, at the end or at the start.
  bool StepForward();
  bool StepBack();
  // Up to Count steps forward; how many were made.
  int64_t Advance(int64_t Count);
  // Throws std::out_of_range for a step outside 0..Size().
  void Seek(int64_t Step);
  void Restart();

 private:
  const TTrace* FTrace;
  std::vector<int32_t> FFrame;
  int64_t FStep = 0;
  TTraceCounters FCounters;
  std::vector<TSortRange> FPending;
  // The events whose push raised the peak, in order: stepping back over
  // one lowers it again.
  std::vector<int64_t> FPeakRaises;
};

}  // namespace sortbench::lab
