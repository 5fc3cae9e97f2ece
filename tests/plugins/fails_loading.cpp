// Planted fault in loading: the library's initialiser, which runs when the
// library is loaded and before any routine is called, never returns (built
// with SORTBENCH_TEST_HANG) or dies of SIGSEGV. Its routine sorts.
#include <sortbench/plugin.h>

#include <csignal>
#include <cstdint>

#include "InsertionSort.h"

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
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(SortsOnceLoaded, "fails as it is loaded")
