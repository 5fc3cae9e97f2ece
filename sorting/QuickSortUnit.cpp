/*
 * Runs the quick sort template on 32-bit integers, each call with its own range stack.
 */
#include "sorting/QuickSortUnit.h"

#include "sorting/SortHints.h"

namespace sortbench {

SORTBENCH_PAGE_START void QuickSort(int32_t* A, int32_t High) {
  TSortRangeStack Pending;
  QuickSortOf(A, High, Pending);
}

}  // namespace sortbench
