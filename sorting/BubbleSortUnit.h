// Bubble sort in its plainest form: High + 1 passes, each over all High
// neighbour pairs; the range never shrinks and a quiet pass does not end the
// sort. Allocates nothing; High = -1 or 0 reads nothing.
#pragma once

#include <cstdint>

#include "sorting/SortHints.h"

namespace sortbench {

// Scalar stores: packing the exchange into one vector store measured 6%
// slower at n = 1000 and within 3% either way at 10000 and 100000, for three
// more instructions per exchange. Fixed placement (see SortHints.h): about
// 5% at n = 10000 for this loop.
template <class T>
SORTBENCH_SCALAR_EXCHANGE SORTBENCH_FIXED_PLACEMENT void BubbleSortOf(T* A, int32_t High) {
  if (High < 1) {
    return;  // no pair to compare
  }
  for (int32_t Pass = 0; Pass <= High; ++Pass) {
    // Larger is always A[j]: the larger element of a pair moves on with the
    // pass, so it stays in a register instead of being read back from the
    // store that just wrote it. Same comparisons and stores as exchanging
    // A[j] and A[j + 1] through a temporary, but one load per step, which
    // leaves GCC's SLP vectoriser no neighbouring pair of loads to merge into
    // the 8-byte load that stalled on store forwarding (2.5x to 3.3x
    // slower at n = 10000).
    T Larger = A[0];
    // Two steps per round of the loop: 10-20% faster from n = 10000 to 100000,
    // some 5% slower at n = 1000.
#pragma GCC unroll 2
    for (int32_t j = 0; j < High; ++j) {
      const T Next = A[j + 1];
      if (Next < Larger) {
        A[j] = Next;
        A[j + 1] = Larger;
      } else {
        Larger = Next;
      }
    }
  }
}

void BubbleSort(int32_t* A, int32_t High);

}  // namespace sortbench
