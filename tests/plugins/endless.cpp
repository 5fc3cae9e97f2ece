// Planted fault: sorts arrays below kLarge elements, and never returns on
// any other.
#include <sortbench/plugin.h>

#include <cstdint>

#include "InsertionSort.h"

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
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(Endless, "never ends on 100 elements or more")
