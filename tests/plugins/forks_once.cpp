// A routine that forks once in each process it sorts in, after sorting,
// and returns in both copies, as a careless one that starts a helper
// might: the copy comes back into the program that called it.
#include <sortbench/plugin.h>
#include <unistd.h>

#include <cstdint>

namespace {
pid_t ForkedIn = 0;  // the process that forked already
}

template <class T>
void ForksOnce(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T Key = A[i];
    int32_t j = i;
    while (j > 0 && Key < A[j - 1]) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = Key;
  }
  if (ForkedIn != getpid()) {
    ForkedIn = getpid();
    fork();  // neither copy waits: each returns as if nothing happened
  }
}

SORTBENCH_PLUGIN(ForksOnce, "forks once")
