// Planted fault: sorts, then copies the next-to-last element over the last,
// so the largest value is lost and another doubled.
#include <sortbench/plugin.h>

#include <cstdint>

#include "InsertionSort.h"

template <class T>
void LoseElement(T* A, int32_t High) {
  InsertionSortOf(A, High);
  if (High >= 1) {
    A[High] = A[High - 1];
  }
}

SORTBENCH_PLUGIN(LoseElement, "loses an element")
