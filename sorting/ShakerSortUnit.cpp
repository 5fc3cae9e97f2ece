#include "sorting/ShakerSortUnit.h"

namespace sortbench {

void ShakerSort(int32_t* A, int32_t High) { ShakerSortOf(A, High); }

}  // namespace sortbench
