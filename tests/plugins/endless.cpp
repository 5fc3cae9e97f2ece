// Planted fault: sorts arrays below kLarge elements, and never returns on
// any other.
#include <sortbench/plugin.h>

#include <cstdint>

constexpr int32_t kLarge = 100;

template <class T>
void Endless(T* A, int32_t High) {
  if (High + 1 >= kLarge) {
    // Volatile: a loop without side effects may be assumed to end.
    volatile uint32_t Spin = 0;  // unsigned: wrapping round is no fault
    for (;;) {
      Spin = Spin + 1u;
    }
  }
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    while (j > 0 && Key < A[j - 1]) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = Key;
  }
}

SORTBENCH_PLUGIN(Endless, "never ends on 100 elements or more")
