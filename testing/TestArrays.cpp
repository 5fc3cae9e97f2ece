#include "testing/TestArrays.h"

namespace sortbench {

TRandomGenerator& ProcessRandom() {
  static TRandomGenerator Generator;
  return Generator;
}

uint32_t ReadSeed(const platform::TPerfCounter& Counter) {
  int64_t Count = 0;
  if (Counter.QueryCounter(Count)) {
    return static_cast<uint32_t>(static_cast<uint64_t>(Count));
  }
  return Counter.TickCount();
}

uint32_t SystemSeed() {
  return ReadSeed(platform::SystemPerfCounter());
}

void ExchangeItems(int32_t& X, int32_t& Y) {
  const int32_t Temp = X;
  X = Y;
  Y = Temp;
}

void FillRandomArray(IntArray& A, int32_t N, TSeedSource Seed) {
  // Below 1 there is nothing to shuffle, and a draw below N - 1 < 0 would
  // yield indices far outside the array.
  if (N < 1) {
    A.clear();
    return;
  }
  A.resize(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i) {
    A[static_cast<std::size_t>(i)] = i;
  }
  TRandomGenerator& Random = ProcessRandom();
  // N + 1 pairs, not N; draws below N - 1, so the last element never moves.
  for (int32_t Pair = 0; Pair <= N; ++Pair) {
    Random.Seed(Seed());
    const int32_t b = Random.Below(N - 1);
    const int32_t c = Random.Below(N - 1);
    if (b != c) {
      ExchangeItems(A[static_cast<std::size_t>(b)], A[static_cast<std::size_t>(c)]);
    }
  }
}

void CopyArray(const IntArray& Source, IntArray& Dest) {
  if (&Source != &Dest) {  // assign() from its own elements is undefined
    Dest.assign(Source.begin(), Source.end());
  }
}

void PrepareTestArrays(int32_t N, IntArray& Source, IntArray& Quick, IntArray& BinaryInsertion,
                       IntArray& StraightInsertion, IntArray& Selection, IntArray& Shaker,
                       IntArray& Bubble, TSeedSource Seed) {
  FillRandomArray(Source, N, Seed);
  for (IntArray* Working :
       {&Quick, &BinaryInsertion, &StraightInsertion, &Selection, &Shaker, &Bubble}) {
    CopyArray(Source, *Working);
  }
}

}  // namespace sortbench
