// Records what one sorting routine does to an array, in order: every
// comparison (which places were compared and what they held), every store
// into the array (where, what, from where, and the value it replaced, so a
// player can step back exactly), and quick sort's pending ranges as they are
// pushed and taken. The same templates as the counts, with a tracing element
// and a tracing stack; the state is per thread, one trace at a time per
// thread. Inputs are capped at kMaxTraceSize elements (positions are kept in
// 13 bits) and a trace at kMaxTraceEvents events of 12 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sorting/QuickSortUnit.h"

namespace sortbench::lab {

// The largest input a trace takes. Watching is for arrays one can see.
inline constexpr int32_t kMaxTraceSize = 4096;

// The most events a trace keeps: 384 MiB. Every one of the six stays below it
// at kMaxTraceSize; bubble sort of a reversed array comes closest, with
// 2n(n-1) = 33 546 240 events.
inline constexpr int64_t kMaxTraceEvents = int64_t{1} << 25;

inline constexpr int32_t kNoPosition = -1;

// A routine that made more events than kMaxTraceEvents.
class ETraceTooLong : public std::length_error {
 public:
  using std::length_error::length_error;
};

// A recording asked to stop before its routine was done.
class ETraceStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an operand of a comparison, or the source of a store, was. A held
// copy lives outside the array (the pivot, the key being inserted, the
// carried element); its Position is where its value was last seen in the
// array, copied from or stored to, or kNoPosition if never.
struct TTracePlace {
  int32_t Position = kNoPosition;
  bool Held = false;

  static TTracePlace InArray(int32_t Position) { return {Position, false}; }
  static TTracePlace HeldCopy(int32_t LastSeen) { return {LastSeen, true}; }

  friend bool operator==(const TTracePlace&, const TTracePlace&) = default;
};

enum class TTraceEventKind : uint8_t { Compare, Store, Push, Take };

// One event in 12 bytes: the kind and two places packed in one word, two
// values beside them.
class TTraceEvent {
 public:
  TTraceEvent() = default;

  // First < Second was asked.
  static TTraceEvent Compare(TTracePlace First, int32_t FirstValue, TTracePlace Second,
                             int32_t SecondValue) {
    return TTraceEvent(TTraceEventKind::Compare, First, Second, FirstValue, SecondValue);
  }
  // A[Position] = Value, copied from Source; A[Position] held Replaced.
  static TTraceEvent Store(int32_t Position, TTracePlace Source, int32_t Value, int32_t Replaced) {
    return TTraceEvent(TTraceEventKind::Store, TTracePlace::InArray(Position), Source, Value,
                       Replaced);
  }
  static TTraceEvent Push(TSortRange Range) {
    return TTraceEvent(TTraceEventKind::Push, {}, {}, Range.Left, Range.Right);
  }
  static TTraceEvent Take(TSortRange Range) {
    return TTraceEvent(TTraceEventKind::Take, {}, {}, Range.Left, Range.Right);
  }

  TTraceEventKind Kind() const { return static_cast<TTraceEventKind>(FKind); }

  // Compare.
  TTracePlace First() const { return Unpack(FFirst); }
  TTracePlace Second() const { return Unpack(FSecond); }
  int32_t FirstValue() const { return FFirstValue; }
  int32_t SecondValue() const { return FSecondValue; }

  // Store.
  int32_t Position() const { return Unpack(FFirst).Position; }
  TTracePlace Source() const { return Unpack(FSecond); }
  int32_t Value() const { return FFirstValue; }
  int32_t Replaced() const { return FSecondValue; }

  // Push, Take.
  TSortRange Range() const { return TSortRange{FFirstValue, FSecondValue}; }

  friend bool operator==(const TTraceEvent& A, const TTraceEvent& B) {
    return A.FKind == B.FKind && A.FFirst == B.FFirst && A.FSecond == B.FSecond &&
           A.FFirstValue == B.FFirstValue && A.FSecondValue == B.FSecondValue;
  }

 private:
  // A place in 14 bits: the held flag above Position + 1 (0: no position).
  static constexpr uint32_t kHeldBit = 1u << 13;
  static_assert(kMaxTraceSize < static_cast<int32_t>(kHeldBit));

  TTraceEvent(TTraceEventKind Kind, TTracePlace First, TTracePlace Second, int32_t FirstValue,
              int32_t SecondValue)
      : FKind(static_cast<uint32_t>(Kind)),
        FFirst(Pack(First)),
        FSecond(Pack(Second)),
        FFirstValue(FirstValue),
        FSecondValue(SecondValue) {}

  static uint32_t Pack(TTracePlace Place) {
    return (Place.Held ? kHeldBit : 0u) | static_cast<uint32_t>(Place.Position + 1);
  }
  static TTracePlace Unpack(uint32_t Bits) {
    return {static_cast<int32_t>(Bits & (kHeldBit - 1)) - 1, (Bits & kHeldBit) != 0};
  }

  uint32_t FKind : 2 = 0;
  uint32_t FFirst : 14 = 0;
  uint32_t FSecond : 14 = 0;
  int32_t FFirstValue = 0;
  int32_t FSecondValue = 0;
};

static_assert(sizeof(TTraceEvent) == 12);

// The events in order, in blocks of 2^16: growing never copies what is
// already recorded, so a long trace needs no second copy of itself on the way.
class TTraceEventList {
 public:
  int64_t Size() const { return FSize; }

  // From now on, each new block first checks Stop.
  void StopOn(std::stop_token Stop) { FStop = std::move(Stop); }

  const TTraceEvent& operator[](int64_t Index) const {
    return FBlocks[static_cast<std::size_t>(Index >> kBlockBits)]
                  [static_cast<std::size_t>(Index & kBlockMask)];
  }

  // Throws ETraceTooLong once kMaxTraceEvents are kept, and ETraceStopped
  // when a stop was requested.
  void Add(const TTraceEvent& Event) {
    if ((FSize & kBlockMask) == 0) {
      AddBlock();
    }
    FBlocks.back()[static_cast<std::size_t>(FSize & kBlockMask)] = Event;
    ++FSize;
  }

 private:
  static constexpr int kBlockBits = 16;
  static constexpr int64_t kBlockMask = (int64_t{1} << kBlockBits) - 1;

  void AddBlock();

  std::vector<std::unique_ptr<TTraceEvent[]>> FBlocks;
  int64_t FSize = 0;
  std::stop_token FStop;
};

struct TTraceTotals {
  int64_t Comparisons = 0;
  int64_t Stores = 0;
  int64_t PeakPending = 0;  // the most ranges quick sort kept waiting at once

  friend bool operator==(const TTraceTotals&, const TTraceTotals&) = default;
};

// One routine's sort of one input.
struct TTrace {
  std::vector<int32_t> Input;
  std::vector<int32_t> Sorted;  // Input ascending: what the last frame must show
  TTraceEventList Events;
  TTraceTotals Totals;
  bool EndsSorted = false;  // the routine left Sorted in the array
};

class TTracedKey;

// What one thread's current trace watches and where it writes.
struct TTraceState {
  const TTracedKey* Begin = nullptr;
  const TTracedKey* End = nullptr;
  TTrace* Out = nullptr;      // nullptr: nothing is recorded
  int32_t* Shadow = nullptr;  // the array's values as the recorded stores left them
  int64_t Pending = 0;
};

// An int32 key whose comparisons and stores into the array the current
// TTraceScope watches are recorded. A copy outside the array remembers where
// its value was last seen in the array, so a comparison with it can still be
// shown at that place while the value is there.
class TTracedKey {
 public:
  TTracedKey() = default;
  explicit TTracedKey(int32_t Key) : FKey(Key) {}

  TTracedKey(const TTracedKey& Other) { Copy(*this, Other); }

  TTracedKey& operator=(const TTracedKey& Other) {
    Copy(*this, Other);
    return *this;
  }

  friend bool operator<(const TTracedKey& A, const TTracedKey& B) {
    if (FState.Out != nullptr) {
      FState.Out->Events.Add(TTraceEvent::Compare(PlaceOf(A), A.FKey, PlaceOf(B), B.FKey));
      ++FState.Out->Totals.Comparisons;
    }
    return A.FKey < B.FKey;
  }

  int32_t Key() const { return FKey; }

 private:
  friend class TTraceScope;
  friend class TTracingRangeStack;

  // kNoPosition outside the array. std::less: a total order even for
  // pointers into different objects.
  static int32_t IndexOf(const TTracedKey* Item) {
    if (std::less<const TTracedKey*>{}(Item, FState.Begin) ||
        !std::less<const TTracedKey*>{}(Item, FState.End)) {
      return kNoPosition;
    }
    return static_cast<int32_t>(Item - FState.Begin);
  }

  static TTracePlace PlaceOf(const TTracedKey& Item) {
    const int32_t Index = IndexOf(&Item);
    return Index == kNoPosition ? TTracePlace::HeldCopy(Item.FLastSeen)
                                : TTracePlace::InArray(Index);
  }

  static void Copy(TTracedKey& Target, const TTracedKey& Source) {
    const int32_t Value = Source.FKey;
    const TTracePlace From = PlaceOf(Source);
    const int32_t To = FState.Out != nullptr ? IndexOf(&Target) : kNoPosition;
    if (To != kNoPosition) {
      int32_t& Shadowed = FState.Shadow[To];
      FState.Out->Events.Add(TTraceEvent::Store(To, From, Value, Shadowed));
      ++FState.Out->Totals.Stores;
      Shadowed = Value;
      if (From.Held) {
        Source.FLastSeen = To;
      }
    } else {
      Target.FLastSeen = From.Position;
    }
    Target.FKey = Value;
  }

  static inline thread_local TTraceState FState;

  int32_t FKey = 0;
  // Only for a copy outside the array; mutable, as storing a held pivot or
  // key shows where its value now is without changing the copy.
  mutable int32_t FLastSeen = kNoPosition;
};

// Records into Out everything done to Array on this thread from construction
// to destruction; restores what was watched before, so scopes nest. Array
// must hold Out.Input's values.
class TTraceScope {
 public:
  TTraceScope(std::span<const TTracedKey> Array, TTrace& Out);
  ~TTraceScope();
  TTraceScope(const TTraceScope&) = delete;
  TTraceScope& operator=(const TTraceScope&) = delete;

  // The array's values as the recorded stores left them.
  std::span<const int32_t> Shadow() const { return FShadow; }

 private:
  std::vector<int32_t> FShadow;
  TTraceState FSaved;
};

// Quick sort's stack of pending ranges, recording each push and take into
// the current trace. QuickSortOf<TTracedKey, TTracingRangeStack> traces.
class TTracingRangeStack {
 public:
  void Push(std::unique_ptr<TSortRange> Range);
  std::unique_ptr<TSortRange> Take();
  std::size_t Count() const { return FStack.Count(); }

 private:
  TSortRangeStack FStack;
};

// Starts a trace of Input: Input and Sorted filled, nothing recorded; the
// recording ends with ETraceStopped soon after a stop is requested through
// Stop. Throws std::invalid_argument above kMaxTraceSize elements.
TTrace StartTrace(std::span<const int32_t> Input, std::stop_token Stop = {});

// Ends a trace once its routine has returned: Array is what it left. Throws
// std::logic_error when the array holds what no recorded store put there (a
// write went round the traced element).
void FinishTrace(TTrace& Trace, std::span<const TTracedKey> Array, std::span<const int32_t> Shadow);

// Traces Routine once over a copy of Input made of traced keys. Routine is
// either (T* A, int32_t High) or quick sort's (T* A, int32_t High, TStack&)
// with a TTracingRangeStack; RecordTraceOf<&BubbleSortOf<TTracedKey>> and
// RecordTraceOf<&QuickSortOf<TTracedKey, TTracingRangeStack>> are
// TTraceRoutines. Throws as StartTrace and FinishTrace do, and
// ETraceTooLong.
template <auto Routine>
TTrace RecordTraceOf(std::span<const int32_t> Input, std::stop_token Stop = {}) {
  TTrace Trace = StartTrace(Input, std::move(Stop));
  // Built in full before the scope starts: filling it is not the routine's work.
  std::vector<TTracedKey> Items(Input.begin(), Input.end());
  const int32_t High = static_cast<int32_t>(Items.size()) - 1;
  TTraceScope Scope(Items, Trace);
  if constexpr (std::is_invocable_v<decltype(Routine), TTracedKey*, int32_t, TTracingRangeStack&>) {
    TTracingRangeStack Pending;
    Routine(Items.data(), High, Pending);
  } else {
    Routine(Items.data(), High);
  }
  FinishTrace(Trace, Items, Scope.Shadow());
  return Trace;
}

using TTraceRoutine = TTrace (*)(std::span<const int32_t> Input, std::stop_token Stop);

}  // namespace sortbench::lab
