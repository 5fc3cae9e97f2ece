// Planted fault that no trial sees: the timed routine crashes (or, built
// with SORTBENCH_TEST_HANG, never returns) in the process that loaded it,
// and sorts in any forked copy of it, where the program tries a plugin
// first. So the fault comes up inside the worker itself, as one that
// depends on its process (its memory, its timing) would. Built with
// SORTBENCH_TEST_FAIL_FROM=N it fails only on arrays of N values or more,
// after its smaller cells were measured.
#include <sortbench/plugin.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <type_traits>

#include "InsertionSort.h"

namespace {
const pid_t LoadedIn = getpid();
}

#ifndef SORTBENCH_TEST_FAIL_FROM
#define SORTBENCH_TEST_FAIL_FROM 0
#endif

template <class T>
void FailsInPlace(T* A, int32_t High) {
  if constexpr (std::is_same_v<T, int32_t>) {
    if (getpid() == LoadedIn && High + 1 >= SORTBENCH_TEST_FAIL_FROM) {
#ifdef SORTBENCH_TEST_HANG
      volatile uint32_t Spin = 0;  // unsigned: wrapping round is no fault
      for (;;) {
        Spin = Spin + 1u;
      }
#else
      std::raise(SIGSEGV);
#endif
    }
  }
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(FailsInPlace, "fails where it was loaded")
