// Planted fault: sorts, then copies the next-to-last element over the last,
// so the largest value is lost and another doubled.
#include <sortbench/plugin.h>

#include <cstdint>

template <class T>
void LoseElement(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    while (j > 0 && Key < A[j - 1]) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = Key;
  }
  if (High >= 1) {
    A[High] = A[High - 1];
  }
}

SORTBENCH_PLUGIN(LoseElement, "loses an element")
