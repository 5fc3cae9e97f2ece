// Shaker sort: bubble passes in alternating directions between two ends that
// move inwards to the place of the last exchange. Allocates nothing; High = -1
// or 0 reads nothing.
#pragma once

#include <cstdint>

#include "sorting/SortHints.h"

namespace sortbench {

// Scalar stores: packed into one vector store, the exchange made the passes
// 4-10% slower at n = 50000 and slower at every code placement tried at
// n = 10000 (34000 us at best against 23000). Fixed placement: 23000-31000 us
// at n = 10000 where the alignment puts it, 46000-54000 us elsewhere.
template <class T>
SORTBENCH_SCALAR_EXCHANGE SORTBENCH_FIXED_PLACEMENT void ShakerSortOf(T* A, int32_t High) {
  int32_t L = 1;
  int32_t R = High;
  int32_t k = High;  // index of the last exchange; a quiet pass leaves it
  // Each pass keeps the element it carries along in a register (Smaller is
  // always A[j], Larger always A[j - 1]) instead of reading it back from the
  // store that just wrote it. Same comparisons and stores as exchanging
  // A[j - 1] and A[j] through a temporary, and no neighbouring pair of loads
  // for GCC's SLP vectoriser to merge into the 8-byte load that stalled on
  // store forwarding (2.6x to 4.3x slower at n = 10000).
  while (L <= R) {
    T Smaller = A[R];
    for (int32_t j = R; j >= L; --j) {
      const T Before = A[j - 1];
      if (Smaller < Before) {
        A[j - 1] = Smaller;
        A[j] = Before;
        k = j;
      } else {
        Smaller = Before;
      }
    }
    // Everything below the last exchange is final.
    L = k + 1;
    T Larger = A[L - 1];
    for (int32_t j = L; j <= R; ++j) {
      const T Next = A[j];
      if (Next < Larger) {
        A[j - 1] = Next;
        A[j] = Larger;
        k = j;
      } else {
        Larger = Next;
      }
    }
    // Everything from the last exchange up is final.
    R = k - 1;
  }
}

void ShakerSort(int32_t* A, int32_t High);

}  // namespace sortbench
