// clang-format off
// g++ -std=c++17 -O2 -shared -fPIC -I include examples/insertion_sentinel.cpp -o insertion_sentinel.so
// clang-format on
//
// Straight insertion with a sentinel: the smallest element is brought to
// the front first, so the scan of every later step stops on it and needs no
// test of its index. Stable: the smallest one moves by a rotation, not an
// exchange, and a key moves down only past strictly greater ones.
#include <sortbench/plugin.h>

#include <cstdint>

template <class T>
void InsertionSentinel(T* A, int32_t High) {
  if (High < 1) {
    return;
  }
  // The first smallest element goes to the front; those before it move up.
  int32_t Smallest = 0;
  for (int32_t i = 1; i <= High; ++i) {
    if (A[i] < A[Smallest]) {
      Smallest = i;
    }
  }
  const T Sentinel = A[Smallest];
  for (int32_t i = Smallest; i > 0; --i) {
    A[i] = A[i - 1];
  }
  A[0] = Sentinel;
  // A[0..1] is sorted now; no key is below A[0], so no scan runs off the front.
  for (int32_t i = 2; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    while (Key < A[j - 1]) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = Key;
  }
}

SORTBENCH_PLUGIN(InsertionSentinel, "Вставки с барьером")
