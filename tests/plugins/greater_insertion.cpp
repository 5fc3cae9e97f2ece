// Straight insertion as the textbook writes it, with `>`: the program's own
// straight insertion in other words, so its counts and its trace must be
// exactly the program's. Built as C++17.
#include <sortbench/plugin.h>

#include <cstdint>

template <class T>
void GreaterInsertion(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i - 1;
    while (j >= 0 && A[j] > Key) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = Key;
  }
}

SORTBENCH_PLUGIN(GreaterInsertion, "insertion written with >")
