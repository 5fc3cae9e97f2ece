// A routine with its debugging left in: an insertion sort that prints a
// line per comparison of plain keys (its timed sorts, not the counting or
// stability passes), in turn to the standard output and error.
#include <sortbench/plugin.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace {
int64_t Comparisons = 0;
}  // namespace

template <class T>
void PrintsCompares(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    for (; j > 0; --j) {
      if constexpr (std::is_same_v<T, int32_t>) {
        std::fprintf(++Comparisons % 2 == 0 ? stdout : stderr, "cmp %d %d\n", static_cast<int>(i),
                     static_cast<int>(j - 1));
      }
      if (!(Key < A[j - 1]))
        break;
      A[j] = A[j - 1];
    }
    A[j] = Key;
  }
}

SORTBENCH_PLUGIN(PrintsCompares, "prints a line per comparison")
