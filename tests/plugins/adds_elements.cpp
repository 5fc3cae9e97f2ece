// Never built into a plugin: a routine that compares by subtracting keys,
// which must stop the build with one readable line
// (plugin_arithmetic_refused in tests/CMakeLists.txt).
#include <sortbench/plugin.h>

#include <cstdint>

template <class T>
void AddsElements(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i - 1;
    while (j >= 0 && A[j] - Key > 0) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = Key;
  }
}

SORTBENCH_PLUGIN(AddsElements, "subtracts keys")
