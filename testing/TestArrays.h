// The input of a measurement run: a shuffled arrangement of 0..N-1 and six
// identical, independent copies of it, one per sorting method.
#pragma once

#include <cstdint>

#include "platform/PerfCounter.h"
#include "sorting/IntArray.h"

namespace sortbench {

// The process-wide pseudo-random generator: S := S * 134775813 + 1 mod 2^32;
// a draw below R is the high half of the 64-bit product S * R, taken unsigned.
class TRandomGenerator {
 public:
  static constexpr uint32_t kMultiplier = 134775813;  // 0x08088405

  explicit TRandomGenerator(uint32_t State = 0) : FState(State) {}

  void Seed(uint32_t State) { FState = State; }
  uint32_t State() const { return FState; }

  // Advances the state, then maps it to 0..R-1 (0 for R = 0 or 1).
  int32_t Below(int32_t R) {
    FState = FState * kMultiplier + 1;
    return static_cast<int32_t>(
        (static_cast<uint64_t>(FState) * static_cast<uint32_t>(R)) >> 32);
  }

 private:
  uint32_t FState;
};

// The one generator the shuffles draw from.
TRandomGenerator& ProcessRandom();

// Where a shuffle takes the state before each pair of draws.
using TSeedSource = uint32_t (*)();

// The low 32 bits of Counter's count, or its millisecond tick count when the
// counter cannot be read.
uint32_t ReadSeed(const platform::TPerfCounter& Counter);

// ReadSeed of the system's counter: the program's seed source.
uint32_t SystemSeed();

void ExchangeItems(int32_t& X, int32_t& Y);

// A becomes 0..N-1 shuffled by N + 1 exchanges of two elements drawn below
// N - 1, so A[N-1] stays N - 1. Re-seeds the process generator from Seed
// before every pair. N < 1 makes A empty.
void FillRandomArray(IntArray& A, int32_t N, TSeedSource Seed = &SystemSeed);

// Dest becomes an element-by-element copy of Source with Source's length.
void CopyArray(const IntArray& Source, IntArray& Dest);

// Source becomes a new shuffle of N elements, copied into the six working
// arrays in method order.
void PrepareTestArrays(int32_t N, IntArray& Source, IntArray& Quick, IntArray& BinaryInsertion,
                       IntArray& StraightInsertion, IntArray& Selection, IntArray& Shaker,
                       IntArray& Bubble, TSeedSource Seed = &SystemSeed);

}  // namespace sortbench
