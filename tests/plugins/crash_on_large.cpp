// Planted fault: sorts arrays below kLarge elements, and dies of SIGSEGV on
// any other.
#include <sortbench/plugin.h>

#include <csignal>
#include <cstdint>

constexpr int32_t kLarge = 100;

template <class T>
void CrashOnLarge(T* A, int32_t High) {
  if (High + 1 >= kLarge) {
    std::raise(SIGSEGV);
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

SORTBENCH_PLUGIN(CrashOnLarge, "crashes on 100 elements or more")
