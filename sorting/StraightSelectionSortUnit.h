// Straight selection: the first minimum of the unsorted rest is exchanged to
// its front. Both stores are made at every step, also when the minimum is
// already in place. Allocates nothing; High = -1 or 0 reads nothing.
#pragma once

#include <cstdint>

#include "sorting/SortHints.h"

namespace sortbench {

template <class T>
void StraightSelectionSortOf(T* A, int32_t High) {
  for (int32_t i = 0; i < High; ++i) {
    int32_t k = i;
    T x = A[i];
    for (int32_t j = i + 1; j <= High; ++j) {
      // A new minimum is rare (about ln n of them among n shuffled
      // elements). As a predicted branch the scan ran 1.5x as fast at
      // n = 1000 and 2.2x at 10000 and 100000 as with the chain of conditional moves
      // that compilers otherwise make of it.
      if (SORTBENCH_RARELY(A[j] < x)) {
        k = j;
        x = A[j];
      }
    }
    A[k] = A[i];
    A[i] = x;
  }
}

void StraightSelectionSort(int32_t* A, int32_t High);

}  // namespace sortbench
