// Straight insertion: each element moves down past the larger elements before
// it, one store per place. Allocates nothing; High = -1 or 0 reads nothing.
#pragma once

#include <cstdint>

namespace sortbench {

template <class T>
void StraightInsertionSortOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T x = A[i];
    int32_t j = i - 1;
    // j >= 0 is tested first, so nothing before A[0] is ever read.
    while (j >= 0 && x < A[j]) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = x;
  }
}

void StraightInsertionSort(int32_t* A, int32_t High);

}  // namespace sortbench
