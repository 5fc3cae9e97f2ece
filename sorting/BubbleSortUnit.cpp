#include "sorting/BubbleSortUnit.h"

namespace sortbench {

void BubbleSort(int32_t* A, int32_t High) { BubbleSortOf(A, High); }

}  // namespace sortbench
