/*
 * Empties the list before adding one decimal text per element, so repeated calls don't accumulate.
 */
#include "testing/ArrayLists.h"

#include <string>

namespace sortbench {

void ShowArray(const IntArray& A, TLineList& List) {
  List.Clear();
  for (const int32_t Value : A) {
    List.Add(std::to_string(Value));
  }
}

}  // namespace sortbench
