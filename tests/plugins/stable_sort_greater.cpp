// std::stable_sort with a comparator written with `>` ("b > a" for a < b),
// built as C++17: the same comparisons as the std-stable-sort reference's,
// so the same counts and the same stability.
#include <sortbench/plugin.h>

#include <algorithm>
#include <cstdint>

template <class T>
void StableSortGreater(T* A, int32_t High) {
  // A may be null when the array is empty: no offset before the sum.
  std::stable_sort(A, A + (High + 1), [](const T& Left, const T& Right) { return Right > Left; });
}

SORTBENCH_PLUGIN(StableSortGreater, "std::stable_sort written with >")
