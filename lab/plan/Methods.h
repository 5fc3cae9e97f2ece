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

#include "lab/instrument/Counting.h"
#include "lab/instrument/Tagging.h"
#include "lab/instrument/Trace.h"
#include "sorting/SortMethods.h"

namespace sortbench::lab {

// The relations a method's counts must satisfy (see lab/analysis/CountChecks.h).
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
  // A user's routine loaded from a file (lab/plugins/Plugins.h): the runner tries it
  // in a forked copy of the process first, and a crash, a hang or a wrong
  // result is its fault, not the end of the run.
  bool Plugin = false;
  TTraceRoutine Trace = nullptr;  // none: the method is not watched step by step
  // The Id of the method whose routine this one varies (planted-slow:
  // quick); empty: its own. Entries of one routine sort inputs of their
  // own, so the branch predictor trained by one favours neither.
  std::string Variant = {};
};

// The six methods followed by the references, then the extra methods in
// the order they were registered (planted faults, loaded plugins).
const std::vector<TLabMethod>& LabMethods();

// The Ids a plan takes when it names no methods: the six, in order.
std::vector<std::string> DefaultMethodIds();

// The method with this Id, or nullptr. Valid until the next
// RegisterExtraMethod.
const TLabMethod* FindLabMethod(std::string_view Id);

// The trace routine of the method with this Id; nullptr for an unknown Id
// and for a method that has none.
TTraceRoutine FindTraceRoutine(std::string_view MethodId);

// Traces the method with this Id over Input. Throws std::invalid_argument
// for an Id without a trace routine, and as RecordTraceOf does.
TTrace RecordTrace(std::string_view MethodId, std::span<const int32_t> Input,
                   std::stop_token Stop = {});

// Adds a method for tests and benchmarks; its Id must be new. Not for use
// while a run is under way.
void RegisterExtraMethod(TLabMethod Method);

}  // namespace sortbench::lab
