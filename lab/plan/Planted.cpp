#include "lab/plan/Planted.h"

#include <algorithm>

#include "lab/instrument/Counting.h"
#include "lab/plan/Methods.h"
#include "platform/ThreadClock.h"
#include "sorting/QuickSortUnit.h"
#include "sorting/StraightInsertionSortUnit.h"

namespace sortbench::lab {
namespace {

void BrokenSort(int32_t* A, int32_t High) {
  std::sort(A, A + (High + 1));  // an empty array may be null: no offset below it
  if (High >= 1) {
    A[0] = A[1];
  }
}

template <class T>
void ExtraStoreSortOf(T* A, int32_t High) {
  StraightInsertionSortOf(A, High);
  for (int32_t i = 1; i <= High; ++i) {
    const T Same = A[i];
    A[i] = Same;  // the one store too many
  }
}

void ExtraStoreSort(int32_t* A, int32_t High) {
  ExtraStoreSortOf(A, High);
}

void SlowQuickSort(int32_t* A, int32_t High) {
  const int64_t Start = platform::MonotonicNanoseconds();
  QuickSort(A, High);
  const int64_t Took = platform::MonotonicNanoseconds() - Start;
  const int64_t Until = platform::MonotonicNanoseconds() + Took / 10;
  while (platform::MonotonicNanoseconds() < Until) {
  }
}

// A few instructions an element more than quick sort: volatile reads keep
// the compiler from folding the pass into a handful of vector instructions.
void MoreWorkQuickSort(int32_t* A, int32_t High) {
  QuickSort(A, High);
  const volatile int32_t* Elements = A;
  int64_t Sum = 0;
  for (int32_t i = 0; i <= High; ++i)
    Sum += Elements[i];
  [[maybe_unused]] static volatile int64_t Sink;
  Sink = Sum;
}

}  // namespace

void RegisterPlantedMethods() {
  if (FindLabMethod("planted-broken") != nullptr) {
    return;
  }
  // Copies: registering moves the table, and pointers into it with it.
  const TLabMethod Insertion = *FindLabMethod("straight-insertion");
  const TLabMethod Quick = *FindLabMethod("quick");
  TLabMethod Broken;
  Broken.Id = "planted-broken";
  Broken.RoutineName = "BrokenSort";
  Broken.Sort = &BrokenSort;
  Broken.Growth = TGrowthClass::NLogN;
  RegisterExtraMethod(Broken);

  TLabMethod ExtraStore = Insertion;
  ExtraStore.Id = "planted-extra-store";
  ExtraStore.RoutineName = "ExtraStoreSort";
  ExtraStore.Sort = &ExtraStoreSort;
  ExtraStore.Count = &CountOperations<&ExtraStoreSortOf<TCountedKey>>;
  RegisterExtraMethod(ExtraStore);

  TLabMethod Slow = Quick;
  Slow.Id = "planted-slow";
  Slow.RoutineName = "SlowQuickSort";
  Slow.Sort = &SlowQuickSort;
  Slow.Formula = TCountFormula::None;
  Slow.Count = nullptr;
  Slow.Stability = nullptr;
  Slow.Variant = Quick.Id;
  RegisterExtraMethod(Slow);

  TLabMethod MoreWork = Slow;
  MoreWork.Id = "planted-more-work";
  MoreWork.RoutineName = "MoreWorkQuickSort";
  MoreWork.Sort = &MoreWorkQuickSort;
  RegisterExtraMethod(MoreWork);
}

}  // namespace sortbench::lab
