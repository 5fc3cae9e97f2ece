// std::ranges::sort with its default std::ranges::less, built as C++20: the
// same algorithm as std::sort, so its counts must be the std-sort
// reference's. The elements must be what the ranges algorithms ask for.
#include <sortbench/plugin.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <vector>

template <class T>
constexpr bool kRangesSortable =
    std::totally_ordered<T>&& std::sortable<T*>&& std::sortable<typename std::vector<T>::iterator>;

static_assert(kRangesSortable<sortbench::plugin::TCountedElement>);
static_assert(kRangesSortable<sortbench::plugin::TTaggedElement>);
static_assert(kRangesSortable<sortbench::plugin::TTracedElement>);

template <class T>
void RangesSort(T* A, int32_t High) {
  // A may be null when the array is empty: no offset before the sum.
  std::ranges::sort(A, A + (High + 1));
}

SORTBENCH_PLUGIN(RangesSort, "std::ranges::sort")
