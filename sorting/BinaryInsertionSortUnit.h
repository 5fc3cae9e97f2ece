// Binary insertion: each element is inserted behind its equals in the sorted
// prefix, the place found by binary search. Allocates nothing; High = -1 or 0
// reads nothing.
#pragma once

#include <cstdint>

namespace sortbench {

template <class T>
void BinaryInsertionSortOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T x = A[i];
    int32_t L = 0;
    int32_t R = i;
    // Invariant: A[0..L-1] <= x < A[R..i-1]. An equal element sends the search
    // right, which keeps the sort stable.
    while (L < R) {
      const int32_t m = (L + R) / 2;
      if (x < A[m]) {
        R = m;
      } else {
        L = m + 1;
      }
    }
    for (int32_t k = i; k > R; --k) {
      A[k] = A[k - 1];
    }
    A[R] = x;
  }
}

void BinaryInsertionSort(int32_t* A, int32_t High);

}  // namespace sortbench
