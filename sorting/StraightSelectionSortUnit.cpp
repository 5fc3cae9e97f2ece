/*
 * Runs the selection template on int32_t; High is the last index, not the count.
 */
#include "sorting/StraightSelectionSortUnit.h"

namespace sortbench {

void StraightSelectionSort(int32_t* A, int32_t High) { StraightSelectionSortOf(A, High); }

}  // namespace sortbench
