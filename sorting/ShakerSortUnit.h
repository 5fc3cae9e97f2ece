// Shaker sort: bubble passes in alternating directions between two ends that
// move inwards to the place of the last exchange. Allocates nothing; High = -1
// or 0 reads nothing.
#pragma once

#include <cstdint>

namespace sortbench {

template <class T>
void ShakerSortOf(T* A, int32_t High) {
  int32_t L = 1;
  int32_t R = High;
  int32_t k = High;  // index of the last exchange; a quiet pass leaves it
  do {
    for (int32_t j = R; j >= L; --j) {
      if (A[j] < A[j - 1]) {
        const T Temp = A[j - 1];
        A[j - 1] = A[j];
        A[j] = Temp;
        k = j;
      }
    }
    // Everything below the last exchange is final.
    L = k + 1;
    for (int32_t j = L; j <= R; ++j) {
      if (A[j] < A[j - 1]) {
        const T Temp = A[j - 1];
        A[j - 1] = A[j];
        A[j] = Temp;
        k = j;
      }
    }
    // Everything from the last exchange up is final.
    R = k - 1;
  } while (L <= R);
}

void ShakerSort(int32_t* A, int32_t High);

}  // namespace sortbench
