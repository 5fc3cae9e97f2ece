/*
 * Keeps one process-wide table that ties each method's Id to the plain, counting, stability and
 * trace forms of its routine, and answers lookups by walking it. The table is built on the first
 * call that needs it and its first six entries are checked against SortMethods; registered methods
 * are appended behind them, so the built-in entries keep their positions. Lookups hand out
 * pointers and references into the table itself, and no lock guards it, so registration has to be
 * finished before other threads read.
 */
#include "lab/plan/Methods.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sorting/BinaryInsertionSortUnit.h"
#include "sorting/BubbleSortUnit.h"
#include "sorting/QuickSortUnit.h"
#include "sorting/ShakerSortUnit.h"
#include "sorting/StraightInsertionSortUnit.h"
#include "sorting/StraightSelectionSortUnit.h"

namespace sortbench::lab {
namespace {

// Templates like the six, so the references are counted and checked for
// stability with the same elements.
template <class T>
void StdSortOf(T* A, int32_t High) {
  std::sort(A, A + (High + 1));  // an empty array may be null: no offset below it
}
template <class T>
void StdStableSortOf(T* A, int32_t High) {
  std::stable_sort(A, A + (High + 1));
}

// The table needs a plain int32_t routine to sort with; the templates behind these wrappers are
// instantiated again with counted and tagged elements.
void StdSort(int32_t* A, int32_t High) {
  StdSortOf(A, High);
}
void StdStableSort(int32_t* A, int32_t High) {
  StdStableSortOf(A, High);
}

std::vector<TLabMethod> MakeTable() {
  // Same order as the window's report.
  static_assert(kSortMethodCount == 6);
  // The fields are given by position: the three flags after the growth class are Reference,
  // StableExpected and Plugin, in that order, and Trace follows. Exchanging two flags would still
  // compile. The two references stop after StableExpected, so their Trace stays null and they
  // cannot be traced. Quick sort's trace also replaces its range stack, so it names a second
  // template argument.
  std::vector<TLabMethod> Table{
      {"quick", "QuickSort", &QuickSort, &CountOperations<&QuickSortOf<TCountedKey>>,
       &StabilityOf<&QuickSortOf<TTaggedKey>>, TCountFormula::QuickSort, TGrowthClass::NLogN, false,
       false, false, &RecordTraceOf<&QuickSortOf<TTracedKey, TTracingRangeStack>>},
      {"binary-insertion", "BinaryInsertionSort", &BinaryInsertionSort,
       &CountOperations<&BinaryInsertionSortOf<TCountedKey>>,
       &StabilityOf<&BinaryInsertionSortOf<TTaggedKey>>, TCountFormula::BinaryInsertion,
       TGrowthClass::NSquared, false, true, false,
       &RecordTraceOf<&BinaryInsertionSortOf<TTracedKey>>},
      {"straight-insertion", "StraightInsertionSort", &StraightInsertionSort,
       &CountOperations<&StraightInsertionSortOf<TCountedKey>>,
       &StabilityOf<&StraightInsertionSortOf<TTaggedKey>>, TCountFormula::StraightInsertion,
       TGrowthClass::NSquared, false, true, false,
       &RecordTraceOf<&StraightInsertionSortOf<TTracedKey>>},
      {"straight-selection", "StraightSelectionSort", &StraightSelectionSort,
       &CountOperations<&StraightSelectionSortOf<TCountedKey>>,
       &StabilityOf<&StraightSelectionSortOf<TTaggedKey>>, TCountFormula::StraightSelection,
       TGrowthClass::NSquared, false, false, false,
       &RecordTraceOf<&StraightSelectionSortOf<TTracedKey>>},
      {"shaker", "ShakerSort", &ShakerSort, &CountOperations<&ShakerSortOf<TCountedKey>>,
       &StabilityOf<&ShakerSortOf<TTaggedKey>>, TCountFormula::Shaker, TGrowthClass::NSquared,
       false, true, false, &RecordTraceOf<&ShakerSortOf<TTracedKey>>},
      {"bubble", "BubbleSort", &BubbleSort, &CountOperations<&BubbleSortOf<TCountedKey>>,
       &StabilityOf<&BubbleSortOf<TTaggedKey>>, TCountFormula::Bubble, TGrowthClass::NSquared,
       false, true, false, &RecordTraceOf<&BubbleSortOf<TTracedKey>>},
      {"std-sort", "std::sort", &StdSort, &CountOperations<&StdSortOf<TCountedKey>>,
       &StabilityOf<&StdSortOf<TTaggedKey>>, TCountFormula::None, TGrowthClass::NLogN, true, false},
      {"std-stable-sort", "std::stable_sort", &StdStableSort,
       &CountOperations<&StdStableSortOf<TCountedKey>>, &StabilityOf<&StdStableSortOf<TTaggedKey>>,
       TCountFormula::None, TGrowthClass::NLogN, true, true},
  };
  // The static_assert notices a change in the number of methods, this loop a change in their order
  // or names. Only the first kSortMethodCount entries have a counterpart in SortMethods; the
  // references behind them are not compared.
  for (std::size_t i = 0; i < kSortMethodCount; ++i) {
    if (Table[i].RoutineName != SortMethods[i].Name) {
      throw std::logic_error("lab method table out of step with SortMethods");
    }
  }
  return Table;
}

std::vector<TLabMethod>& Table() {
  // A function-local static is initialised once even when several threads arrive together. If
  // MakeTable throws, the table counts as not built and the next call tries again.
  static std::vector<TLabMethod> Methods = MakeTable();
  return Methods;
}

}  // namespace

const std::vector<TLabMethod>& LabMethods() {
  return Table();
}

std::vector<std::string> DefaultMethodIds() {
  std::vector<std::string> Ids;
  for (const TLabMethod& Method : Table()) {
    // The first test drops the standard-library references, the second also drops registered
    // methods that leave Formula at its default of None, so registering such a method does not
    // change what a plan runs by default.
    if (!Method.Reference && Method.Formula != TCountFormula::None) {
      Ids.push_back(Method.Id);
    }
  }
  return Ids;
}

const TLabMethod* FindLabMethod(std::string_view Id) {
  for (const TLabMethod& Method : Table()) {
    // At most one entry can match, because RegisterExtraMethod refuses an Id that is already
    // there.
    if (Method.Id == Id) {
      return &Method;
    }
  }
  return nullptr;
}

TTraceRoutine FindTraceRoutine(std::string_view MethodId) {
  const TLabMethod* Method = FindLabMethod(MethodId);
  return Method != nullptr ? Method->Trace : nullptr;
}

TTrace RecordTrace(std::string_view MethodId, std::span<const int32_t> Input,
                   std::stop_token Stop) {
  const TTraceRoutine Routine = FindTraceRoutine(MethodId);
  // An unknown Id and a known method without a trace, such as "std-sort", both arrive here as null
  // and get the same error.
  if (Routine == nullptr) {
    throw std::invalid_argument("no trace routine for method \"" + std::string(MethodId) + "\"");
  }
  return Routine(Input, std::move(Stop));
}

void RegisterExtraMethod(TLabMethod Method) {
  if (FindLabMethod(Method.Id) != nullptr) {
    throw std::invalid_argument("method \"" + Method.Id + "\" is already registered");
  }
  // The append may move the entries to new storage, which is why a pointer from FindLabMethod does
  // not outlive a registration. The duplicate test comes first, so a refused method leaves the
  // table as it was.
  Table().push_back(std::move(Method));
}

}  // namespace sortbench::lab
