// The lab's table of sorting methods: the six of the window in their usual
// order, the two standard-library references, and any extra methods a test
// or benchmark registers (planted faults: a broken, an unstable or a slowed
// routine). Plans name methods by Id.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorting/SortMethods.h"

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

// Whether equal keys kept their order; the first pair that did not, when not.
struct TStability {
  bool Stable = true;
  std::string CounterExample;  // empty when stable
};

// The relations a method's counts must satisfy (see lab/Counts.h).
enum class TCountFormula {
  None,  // no formula: references and extra methods
  QuickSort,
  BinaryInsertion,
  StraightInsertion,
  StraightSelection,
  Shaker,
  Bubble,
};

// The order of growth the method is expected to show on shuffled input:
// the cost model's cold-start prior and the class the counts are given per.
enum class TGrowthClass { NLogN, NSquared };

// One untimed pass with a counting element over a copy of Input. A
// function object, so that one routine can serve each loaded plugin.
using TCountRoutine = std::function<TOperationCounts(std::span<const int32_t> Input)>;
// Sorts Keys with elements that carry their original position beside them.
using TStabilityRoutine = std::function<TStability(std::span<const int32_t> Keys)>;

struct TLabMethod {
  std::string Id;           // the name a plan uses: "quick", "std-sort", ...
  std::string RoutineName;  // the routine's own name: "QuickSort", "std::sort", ...
  TSortRoutine Sort = nullptr;
  TCountRoutine Count = nullptr;          // none: the cell is left uncounted
  TStabilityRoutine Stability = nullptr;  // none: stability is not reported
  TCountFormula Formula = TCountFormula::None;
  TGrowthClass Growth = TGrowthClass::NSquared;
  bool Reference = false;       // a standard-library reference, off by default
  bool StableExpected = false;  // what the method must be
  // A user's routine loaded from a file (lab/Plugins.h): the runner tries it
  // in a forked copy of the process first, and a crash, a hang or a wrong
  // result is its fault, not the end of the run.
  bool Plugin = false;
};

// The six methods followed by the references, then the extra methods in
// the order they were registered (planted faults, loaded plugins).
const std::vector<TLabMethod>& LabMethods();

// The Ids a plan takes when it names no methods: the six, in order.
std::vector<std::string> DefaultMethodIds();

// The method with this Id, or nullptr. Valid until the next
// RegisterExtraMethod.
const TLabMethod* FindLabMethod(std::string_view Id);

// Adds a method for tests and benchmarks; its Id must be new. Not for use
// while a run is under way.
void RegisterExtraMethod(TLabMethod Method);

}  // namespace sortbench::lab
