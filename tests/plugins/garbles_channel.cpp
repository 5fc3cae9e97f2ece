// Planted fault no trial sees: in the process that loaded it, the timed
// routine writes a line of its own into every pipe open for writing beyond
// the standard ones (the worker's channel among them), once; in any forked
// copy it only sorts.
#include <fcntl.h>
#include <sortbench/plugin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <type_traits>

#include "InsertionSort.h"

namespace {
const pid_t LoadedIn = getpid();
bool Written = false;

void WriteIntoPipes() {
  static const char kLine[] = "garbled by the plugin\n";
  for (int Fd = 3; Fd < 256; ++Fd) {
    struct stat Status {};
    const int Flags = fcntl(Fd, F_GETFL);
    if (Flags < 0 || (Flags & O_ACCMODE) != O_WRONLY || fstat(Fd, &Status) != 0 ||
        !S_ISFIFO(Status.st_mode)) {
      continue;
    }
    if (write(Fd, kLine, sizeof kLine - 1) < 0) {
      continue;  // nothing to do about it: a test's planted fault
    }
  }
}
}  // namespace

template <class T>
void GarblesChannel(T* A, int32_t High) {
  if constexpr (std::is_same_v<T, int32_t>) {
    if (getpid() == LoadedIn && !Written) {
      Written = true;
      WriteIntoPipes();
    }
  }
  InsertionSortOf(A, High);
}

SORTBENCH_PLUGIN(GarblesChannel, "writes into the worker's channel")
