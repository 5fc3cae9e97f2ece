/*
 * Instantiates the insertion template for int32_t, giving the SortMethods table an addressable
 * routine.
 */
#include "sorting/StraightInsertionSortUnit.h"

namespace sortbench {

void StraightInsertionSort(int32_t* A, int32_t High) { StraightInsertionSortOf(A, High); }

}  // namespace sortbench
