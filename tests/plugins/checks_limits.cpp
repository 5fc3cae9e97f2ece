// Sorts only where a runaway routine would fail as itself: in a process
// whose address space is limited and whose crash leaves no core file.
// Anywhere else it dies of SIGSEGV, which the run reports as its fault.
#include <sortbench/plugin.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

#include "InsertionSort.h"

namespace {

bool Limited() {
  rlimit Space{};
  rlimit Core{};
  return getrlimit(RLIMIT_AS, &Space) == 0 && Space.rlim_cur != RLIM_INFINITY &&
         getrlimit(RLIMIT_CORE, &Core) == 0 && Core.rlim_cur == 0;
}

}  // namespace

template <class T>
void SortsWhenLimited(T* A, int32_t High) {
  if (!Limited())
    std::raise(SIGSEGV);
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(SortsWhenLimited, "sorts where its process is limited")
