// The straight insertion the planted-fault plugins sort with around their
// faults, as a user's plugin would write it (sortbench/plugin.h's elements).
#pragma once

#include <cstdint>

template <class T>
void InsertionSortOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    while (j > 0 && Key < A[j - 1]) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = Key;
  }
}
