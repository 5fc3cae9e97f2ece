// A console look at the engine: shuffles an array, sorts a copy with each
// method, prints the microseconds.
#include <cstdio>
#include <cstdlib>

#include "sorting/SortMethods.h"
#include "testing/TestArrays.h"
#include "timing/HiPerfTimer.h"

int main(int argc, char** argv) {
  using namespace sortbench;
  const int32_t N = argc > 1 ? std::atoi(argv[1]) : 10000;
  IntArray Source;
  FillRandomArray(Source, N);
  THiPerfTimer Timer;
  std::printf("N = %d\n", N);
  for (const TSortMethod& Method : SortMethods) {
    IntArray Working;
    CopyArray(Source, Working);
    Timer.Start();
    Method.Sort(Working.data(), HighOf(Working));
    Timer.Stop();
    std::printf("%-22.*s %10d us\n", static_cast<int>(Method.Name.size()), Method.Name.data(),
                Timer.ElapsedMicroseconds());
  }
  return 0;
}
