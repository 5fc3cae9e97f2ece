/*
 * Compiles the binary insertion template for 32-bit integers as an ordinary function.
 */
#include "sorting/BinaryInsertionSortUnit.h"

namespace sortbench {

void BinaryInsertionSort(int32_t* A, int32_t High) { BinaryInsertionSortOf(A, High); }

}  // namespace sortbench
