#include "sorting/ShakerSortUnit.h"

namespace sortbench {

// Aligned like the template: where the compiler inlines the template here,
// this is where its loops live.
SORTBENCH_FIXED_PLACEMENT void ShakerSort(int32_t* A, int32_t High) {
  ShakerSortOf(A, High);
}

}  // namespace sortbench
