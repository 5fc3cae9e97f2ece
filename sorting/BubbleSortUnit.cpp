#include "sorting/BubbleSortUnit.h"

namespace sortbench {

// Aligned like the template: where the compiler inlines the template here,
// this is where its loops live.
SORTBENCH_FIXED_PLACEMENT void BubbleSort(int32_t* A, int32_t High) {
  BubbleSortOf(A, High);
}

}  // namespace sortbench
