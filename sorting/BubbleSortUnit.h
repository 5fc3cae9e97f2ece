// Bubble sort in its plainest form: High + 1 passes, each over all High
// neighbour pairs; the range never shrinks and a quiet pass does not end the
// sort. Allocates nothing; High = -1 or 0 reads nothing.
#pragma once

#include <cstdint>

namespace sortbench {

template <class T>
void BubbleSortOf(T* A, int32_t High) {
  for (int32_t Pass = 0; Pass <= High; ++Pass) {
    for (int32_t j = 0; j < High; ++j) {
      if (A[j + 1] < A[j]) {
        const T Temp = A[j];
        A[j] = A[j + 1];
        A[j + 1] = Temp;
      }
    }
  }
}

void BubbleSort(int32_t* A, int32_t High);

}  // namespace sortbench
