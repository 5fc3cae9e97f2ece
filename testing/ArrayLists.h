// Listing an array, one decimal item per element, in index order.
#pragma once

#include "sorting/IntArray.h"
#include "testing/Report.h"

namespace sortbench {

void ShowArray(const IntArray& A, TLineList& List);

}  // namespace sortbench
