// Counts what one sorting routine does to an array: comparisons, stores into
// the array's elements, and moves (stores plus copies taken out of the array
// into a local). The counters are per thread, so counts made on different
// threads never mix; one count at a time per thread. docs/counts.md says
// which copies each routine's moves are.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <vector>

#include "sorting/QuickSortUnit.h"

namespace sortbench::lab {

// What one untimed pass of a routine did to its array. Comparisons: every
// comparison of two elements, also against a held one. Stores: every write
// into the array. Moves: stores plus copies out of the array into a held
// element (the key being inserted, the carried element, the pivot).
// PeakPending: the most ranges quick sort kept waiting at once (0 elsewhere).
struct TOperationCounts {
  int64_t Comparisons = 0;
  int64_t Stores = 0;
  int64_t Moves = 0;
  int64_t PeakPending = 0;

  friend bool operator==(const TOperationCounts&, const TOperationCounts&) = default;
};

class TCountedKey;

// What one thread's current count has seen, and the array it watches.
struct TCountingState {
  const TCountedKey* Begin = nullptr;
  const TCountedKey* End = nullptr;
  int64_t Comparisons = 0;
  int64_t Stores = 0;
  int64_t CopiesOut = 0;
};

// An int32 key whose copies and comparisons are counted against the array
// the current TCountingScope watches.
class TCountedKey {
 public:
  TCountedKey() = default;
  explicit TCountedKey(int32_t Key) : FKey(Key) {}

  TCountedKey(const TCountedKey& Other) : FKey(Other.FKey) { CountCopy(this, &Other); }

  TCountedKey& operator=(const TCountedKey& Other) {
    CountCopy(this, &Other);
    FKey = Other.FKey;
    return *this;
  }

  friend bool operator<(const TCountedKey& A, const TCountedKey& B) {
    ++FState.Comparisons;
    return A.FKey < B.FKey;
  }

  int32_t Key() const { return FKey; }

 private:
  friend class TCountingScope;

  // std::less: a total order even for pointers into different objects.
  static bool InArray(const TCountedKey* Item) {
    return !std::less<const TCountedKey*>{}(Item, FState.Begin) &&
           std::less<const TCountedKey*>{}(Item, FState.End);
  }

  // A write into the array is a store whatever its source; a copy from the
  // array into anything else is a copy out. Local-to-local copies are free.
  static void CountCopy(const TCountedKey* Target, const TCountedKey* Source) {
    if (InArray(Target)) {
      ++FState.Stores;
    } else if (InArray(Source)) {
      ++FState.CopiesOut;
    }
  }

  static inline thread_local TCountingState FState;

  int32_t FKey = 0;
};

// Watches one array on this thread from construction to destruction, with
// the counters at zero; restores what was watched before, so scopes nest.
class TCountingScope {
 public:
  explicit TCountingScope(std::span<const TCountedKey> Array) : FSaved(TCountedKey::FState) {
    TCountedKey::FState = TCountingState{Array.data(), Array.data() + Array.size(), 0, 0, 0};
  }
  ~TCountingScope() { TCountedKey::FState = FSaved; }
  TCountingScope(const TCountingScope&) = delete;
  TCountingScope& operator=(const TCountingScope&) = delete;

  // PeakPending is left at 0.
  TOperationCounts Counts() const {
    const TCountingState& State = TCountedKey::FState;
    return TOperationCounts{State.Comparisons, State.Stores, State.Stores + State.CopiesOut, 0};
  }

 private:
  TCountingState FSaved;
};

// Runs Routine once over a copy of Input made of counted keys. Routine is
// either (T* A, int32_t High) or quick sort's (T* A, int32_t High,
// TSortRangeStack&), whose stack's peak becomes PeakPending. As a template
// argument, CountOperations<&BubbleSortOf<TCountedKey>> is a TCountRoutine.
template <auto Routine>
TOperationCounts CountOperations(std::span<const int32_t> Input) {
  // Built in full before the scope starts: filling it is not the routine's work.
  std::vector<TCountedKey> Items(Input.begin(), Input.end());
  const int32_t High = static_cast<int32_t>(Items.size()) - 1;
  TCountingScope Scope(Items);
  if constexpr (std::is_invocable_v<decltype(Routine), TCountedKey*, int32_t, TSortRangeStack&>) {
    TSortRangeStack Pending;
    Routine(Items.data(), High, Pending);
    TOperationCounts Counts = Scope.Counts();
    Counts.PeakPending = static_cast<int64_t>(Pending.Peak());
    return Counts;
  } else {
    Routine(Items.data(), High);
    return Scope.Counts();
  }
}

}  // namespace sortbench::lab
