// Quick sort around the value of the middle element, without recursion: the
// ranges still to be sorted wait on an explicit last-in-first-out stack of
// separately allocated records. The only routine of the six that allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sortbench {

// One range A[Left..Right] (inclusive) still to be sorted.
struct TSortRange {
  int32_t Left;
  int32_t Right;
};

// The pending ranges. Owns every record it holds, so the records and the
// stack are released on every way out of QuickSort, exceptions included.
class TSortRangeStack {
 public:
  void Push(std::unique_ptr<TSortRange> Range) {
    FItems.push_back(std::move(Range));
    if (FItems.size() > FPeak) {
      FPeak = FItems.size();
    }
  }

  // Takes the record on top off the stack; the caller now owns it.
  std::unique_ptr<TSortRange> Take() {
    std::unique_ptr<TSortRange> Top = std::move(FItems.back());
    FItems.pop_back();
    return Top;
  }

  std::size_t Count() const { return FItems.size(); }

  // The largest number of ranges held at once since construction.
  std::size_t Peak() const { return FPeak; }

 private:
  std::vector<std::unique_ptr<TSortRange>> FItems;
  std::size_t FPeak = 0;
};

// Sorts A[0..High] ascending in place; High = -1 reads nothing and allocates
// nothing. T needs only a copy and operator<, so tests can count both.
// TStack needs TSortRangeStack's Push, Take and Count: the pending ranges are
// not elements, so a trace watches them through a stack of its own.
template <class T, class TStack = TSortRangeStack>
void QuickSortOf(T* A, int32_t High, TStack& Pending) {
  if (High < 0) {
    return;
  }
  Pending.Push(std::unique_ptr<TSortRange>(new TSortRange{0, High}));
  do {
    int32_t L;
    int32_t R;
    {
      const std::unique_ptr<TSortRange> Range = Pending.Take();
      L = Range->Left;
      R = Range->Right;
    }  // the record is released as soon as its range is taken off
    do {
      int32_t i = L;
      int32_t j = R;
      // Computed unsigned: L + R could pass INT32_MAX on a huge array.
      const int32_t Middle =
          static_cast<int32_t>((static_cast<uint32_t>(L) + static_cast<uint32_t>(R)) / 2);
      const T x = A[Middle];
      // No bounds tests in the scans: the pivot's own element stops both in
      // the first sweep, and the pair just exchanged stops them afterwards.
      do {
        while (A[i] < x) {
          ++i;
        }
        while (x < A[j]) {
          --j;
        }
        if (i <= j) {
          const T Temp = A[i];
          A[i] = A[j];
          A[j] = Temp;
          ++i;
          --j;
        }
      } while (i <= j);
      // The right part waits and the left part goes on at once, whatever
      // their sizes: the array becomes final from left to right.
      if (i < R) {
        Pending.Push(std::unique_ptr<TSortRange>(new TSortRange{i, R}));
      }
      R = j;
    } while (L < R);
  } while (Pending.Count() > 0);
}

void QuickSort(int32_t* A, int32_t High);

}  // namespace sortbench
