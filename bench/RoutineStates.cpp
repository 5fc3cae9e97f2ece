// Does a sorting routine run at one speed in every process? Times one of the
// program's routines sort after sort, and beside it a second copy of the
// same source compiled into this program, each on a fresh copy of one fixed
// random input, pinned to one CPU, and prints every sort's time:
//   routine_states METHOD N SORTS [CPU]
//   library 92.4 93.1 ...      (microseconds, in order)
//   copy 160.2 159.8 ...
// METHOD: binary-insertion, straight-insertion, straight-selection, shaker
// or bubble. Run it in many fresh processes (bench/routine-states.sh): it
// holds nothing of the lab, so what it shows is the processor's.
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sorting/BinaryInsertionSortUnit.h"
#include "sorting/BubbleSortUnit.h"
#include "sorting/ShakerSortUnit.h"
#include "sorting/SortMethods.h"
#include "sorting/StraightInsertionSortUnit.h"
#include "sorting/StraightSelectionSortUnit.h"
#include "testing/TestArrays.h"

namespace {

// The copies: the library's templates instantiated here, at other addresses.
__attribute__((noinline)) void BinaryInsertionCopy(int32_t* A, int32_t High) {
  sortbench::BinaryInsertionSortOf(A, High);
}
__attribute__((noinline)) void StraightInsertionCopy(int32_t* A, int32_t High) {
  sortbench::StraightInsertionSortOf(A, High);
}
__attribute__((noinline)) void StraightSelectionCopy(int32_t* A, int32_t High) {
  sortbench::StraightSelectionSortOf(A, High);
}
__attribute__((noinline)) void ShakerCopy(int32_t* A, int32_t High) {
  sortbench::ShakerSortOf(A, High);
}
__attribute__((noinline)) void BubbleCopy(int32_t* A, int32_t High) {
  sortbench::BubbleSortOf(A, High);
}

struct TRoutines {
  std::string_view Id;
  std::string_view LibraryName;  // the routine's name in SortMethods
  sortbench::TSortRoutine Copy;
};

constexpr TRoutines kRoutines[] = {
    {"binary-insertion", "BinaryInsertionSort", BinaryInsertionCopy},
    {"straight-insertion", "StraightInsertionSort", StraightInsertionCopy},
    {"straight-selection", "StraightSelectionSort", StraightSelectionCopy},
    {"shaker", "ShakerSort", ShakerCopy},
    {"bubble", "BubbleSort", BubbleCopy},
};

sortbench::TSortRoutine LibraryRoutine(std::string_view Name) {
  for (const sortbench::TSortMethod& Method : sortbench::SortMethods) {
    if (Method.Name == Name)
      return Method.Sort;
  }
  return nullptr;
}

double SortMicroseconds(sortbench::TSortRoutine Sort, const std::vector<int32_t>& Input,
                        std::vector<int32_t>& Work) {
  Work = Input;
  const auto Start = std::chrono::steady_clock::now();
  Sort(Work.data(), static_cast<int32_t>(Work.size()) - 1);
  const std::chrono::duration<double, std::micro> Took = std::chrono::steady_clock::now() - Start;
  return Took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: routine_states METHOD N SORTS [CPU]\n");
    return 2;
  }
  const std::string_view Id = argv[1];
  const long N = std::strtol(argv[2], nullptr, 10);
  const long Sorts = std::strtol(argv[3], nullptr, 10);
  const TRoutines* Found = nullptr;
  for (const TRoutines& Routines : kRoutines) {
    if (Routines.Id == Id)
      Found = &Routines;
  }
  const sortbench::TSortRoutine Library =
      Found != nullptr ? LibraryRoutine(Found->LibraryName) : nullptr;
  if (Library == nullptr || N < 2 || N > 1'000'000 || Sorts < 1 || Sorts > 100'000) {
    std::fprintf(stderr, "routine_states: no such method, or N or SORTS out of range\n");
    return 2;
  }
  const int Cpu = argc == 5 ? std::atoi(argv[4]) : sched_getcpu();
  cpu_set_t Set;
  CPU_ZERO(&Set);
  CPU_SET(Cpu, &Set);
  if (sched_setaffinity(0, sizeof Set, &Set) != 0) {
    std::perror("routine_states: CPU");
    return 1;
  }

  sortbench::TRandomGenerator Random(20261218);  // fixed: the same input in every process
  std::vector<int32_t> Input(static_cast<std::size_t>(N));
  for (int32_t& Value : Input)
    Value = Random.Below(1'000'000'000);
  std::vector<int32_t> Work;
  std::vector<double> LibraryTimes, CopyTimes;
  for (long i = 0; i < Sorts; ++i) {
    LibraryTimes.push_back(SortMicroseconds(Library, Input, Work));
    CopyTimes.push_back(SortMicroseconds(Found->Copy, Input, Work));
  }
  for (const auto& [Name, Times] : {std::pair{"library", &LibraryTimes}, {"copy", &CopyTimes}}) {
    std::printf("%s", Name);
    for (const double Time : *Times)
      std::printf(" %.1f", Time);
    std::printf("\n");
  }
  return 0;
}
