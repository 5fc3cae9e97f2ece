// Planted fault: sorts arrays below kLarge elements, and dies of SIGSEGV on
// any other.
#include <sortbench/plugin.h>

#include <csignal>
#include <cstdint>

#include "InsertionSort.h"

constexpr int32_t kLarge = 100;

template <class T>
void CrashOnLarge(T* A, int32_t High) {
  if (High + 1 >= kLarge) {
    std::raise(SIGSEGV);
  }
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(CrashOnLarge, "crashes on 100 elements or more")
