// Whether a method keeps equal keys in their input order: the keys are sorted
// as elements that carry their original position, and the output is read
// for the first pair of equal keys that changed order. Nothing is timed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "lab/Methods.h"
#include "lab/Results.h"
#include "sorting/QuickSortUnit.h"

namespace sortbench::lab {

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

// The inputs CheckStability judges a method on, derived from Seed: pairs
// of equal keys in descending order, then random inputs of few keys.
std::vector<std::vector<int32_t>> StabilityInputs(uint64_t Seed);

// One row per method that has a stability routine, in the order given, each
// judged over a few inputs full of equal keys derived from Seed (the same
// Seed gives the same inputs); the first counter-example found is kept.
// A method named twice gets one row.
// Throws std::invalid_argument for an unknown method Id.
std::vector<TStabilityRow> CheckStability(const std::vector<std::string>& MethodIds, uint64_t Seed);

}  // namespace sortbench::lab
