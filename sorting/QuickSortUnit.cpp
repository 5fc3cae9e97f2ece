/*
 * Runs the quick sort template on 32-bit integers with a fresh range stack per call.
 */
#include "sorting/QuickSortUnit.h"

namespace sortbench {

void QuickSort(int32_t* A, int32_t High) {
  TSortRangeStack Pending;
  QuickSortOf(A, High, Pending);
}

}  // namespace sortbench
