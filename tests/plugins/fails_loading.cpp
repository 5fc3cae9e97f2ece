// Planted fault in loading: the library's initialiser, which runs when the
// library is loaded and before any routine is called, never returns (built
// with SORTBENCH_TEST_HANG) or dies of SIGSEGV. Its routine sorts.
#include <sortbench/plugin.h>

#include <csignal>
#include <cstdint>

namespace {

struct TFailsOnLoad {
  TFailsOnLoad() {
#ifdef SORTBENCH_TEST_HANG
    volatile uint32_t Spin = 0;  // unsigned: wrapping round is no fault
    for (;;) {
      Spin = Spin + 1u;
    }
#else
    std::raise(SIGSEGV);
#endif
  }
};

const TFailsOnLoad Loaded;

}  // namespace

template <class T>
void SortsOnceLoaded(T* A, int32_t High) {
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

SORTBENCH_PLUGIN(SortsOnceLoaded, "fails as it is loaded")
