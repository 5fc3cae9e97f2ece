// Whether a routine keeps equal keys in their input order: the keys are
// sorted as elements that carry their original position, and the output is
// read for the first pair of equal keys that changed order. Nothing is timed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "sorting/QuickSortUnit.h"

namespace sortbench::lab {

// Whether equal keys kept their order; the first pair that did not, when not.
struct TStability {
  bool Stable = true;
  std::string CounterExample;  // empty when stable
};

// A key with the position it had in the input; only the key is compared.
struct TTaggedKey {
  int32_t Key = 0;
  int32_t Position = 0;

  friend bool operator<(const TTaggedKey& A, const TTaggedKey& B) { return A.Key < B.Key; }
};

// Reads Sorted, the tagged elements of Keys after a sort. Stable when equal
// keys kept their order; otherwise the first such pair, as "key 3: positions
// 7 and 2 swapped order". An output that lost, duplicated or altered an
// element, or is out of order, is not stable either, and says so.
TStability JudgeStability(std::span<const int32_t> Keys, std::span<const TTaggedKey> Sorted);

// Sorts Keys once with Routine over tagged elements: (T* A, int32_t High), or
// quick sort's form with a TSortRangeStack. As a template argument,
// StabilityOf<&BubbleSortOf<TTaggedKey>> is a TStabilityRoutine.
template <auto Routine>
TStability StabilityOf(std::span<const int32_t> Keys) {
  std::vector<TTaggedKey> Items;
  Items.reserve(Keys.size());
  for (const int32_t Key : Keys) {
    Items.push_back(TTaggedKey{Key, static_cast<int32_t>(Items.size())});
  }
  const int32_t High = static_cast<int32_t>(Items.size()) - 1;
  if constexpr (std::is_invocable_v<decltype(Routine), TTaggedKey*, int32_t, TSortRangeStack&>) {
    TSortRangeStack Pending;
    Routine(Items.data(), High, Pending);
  } else {
    Routine(Items.data(), High);
  }
  return JudgeStability(Keys, Items);
}

}  // namespace sortbench::lab
