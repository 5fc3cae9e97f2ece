// A routine that forks once in each process it sorts in, after sorting,
// and returns in both copies, as a careless one that starts a helper
// might: the copy comes back into the program that called it.
#include <sortbench/plugin.h>
#include <unistd.h>

#include <cstdint>

#include "InsertionSort.h"

namespace {
pid_t ForkedIn = 0;  // the process that forked already
}

template <class T>
void ForksOnce(T* A, int32_t High) {
  InsertionSortOf(A, High);
  if (ForkedIn != getpid()) {
    ForkedIn = getpid();
    fork();  // neither copy waits: each returns as if nothing happened
  }
}

SORTBENCH_PLUGIN(ForksOnce, "forks once")
